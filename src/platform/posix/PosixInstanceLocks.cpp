#include "platform/posix/PosixInstanceLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
};

}  // namespace

std::unique_ptr<InstanceLocks> MakePosixInstanceLocks() {
  return std::make_unique<PosixInstanceLocks>();
}

}  // namespace twk
