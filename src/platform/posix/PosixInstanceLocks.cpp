#include "platform/posix/PosixInstanceLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/PosixFileSystem.h"

namespace twk {
namespace {

class PosixInstanceLock final : public InstanceLock {
 public:
  explicit PosixInstanceLock(int fd) : fd_(fd) {}
  ~PosixInstanceLock() override { ::close(fd_); }

 private:
  int fd_;
};

// A lock file is removed by its holder before the lock goes, so that none is left in the folder;
// whoever opened the removed file before finds, once it has the lock, that the path names
// another file now, and tries again.
class PosixFileLock final : public InstanceLock {
 public:
  PosixFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFileLock() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }

 private:
  int fd_;
  std::string path_;
};

// One lock per user, whatever the temporary folder of a process is: the user's runtime folder
// when the session has one of its own, else the user's private folder under /tmp.
std::string LockFolder() {
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat st;
    if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0) {
      return runtime;
    }
  }
  return PrivateFolderIn("/tmp");
}

class PosixInstanceLocks final : public InstanceLocks {
 public:

  std::unique_ptr<InstanceLock> TryAcquire(const std::string& name, int waitMilliseconds) override {
    std::string folder = LockFolder();
    if (folder.empty()) return nullptr;
    std::string path = folder + "/" + name + ".lock";
    // Never blocks on a FIFO, and never takes a file that someone else put there.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      return nullptr;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<PosixInstanceLock>(fd);
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    return nullptr;
  }

  FileLockState TryAcquireFile(const std::string& given, std::unique_ptr<InstanceLock>* lock) override {
    const std::string path = NativePath(given);
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Opened for reading only, never through a link and never blocking on a FIFO: the file is
      // neither read nor written, whoever made it.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
      if (fd < 0) return FileLockState::Unavailable;
      struct stat opened;
      if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return FileLockState::Unavailable;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? FileLockState::Busy : FileLockState::Unavailable;
      }
      struct stat named;
      if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        *lock = std::make_unique<PosixFileLock>(fd, path);
        return FileLockState::Held;
      }
      ::close(fd);
    }
    return FileLockState::Busy;
  }
};

}  // namespace

std::unique_ptr<InstanceLocks> MakePosixInstanceLocks() {
  return std::make_unique<PosixInstanceLocks>();
}

}  // namespace twk
