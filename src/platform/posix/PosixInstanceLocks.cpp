#include "platform/posix/PosixInstanceLocks.h"

#include <fcntl.h>
#include <sys/file.h>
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

class PosixInstanceLocks final : public InstanceLocks {
 public:
  explicit PosixInstanceLocks(FileSystem* files) : files_(files) {}

  std::unique_ptr<InstanceLock> TryAcquire(const std::string& name, int waitMilliseconds) override {
    std::string folder = files_->TemporaryFolder();
    if (folder.empty()) return nullptr;
    std::string path = NativePath(folder) + "/" + name + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<PosixInstanceLock>(fd);
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
    return nullptr;
  }

 private:
  FileSystem* files_;
};

}  // namespace

std::unique_ptr<InstanceLocks> MakePosixInstanceLocks(FileSystem* files) {
  return std::make_unique<PosixInstanceLocks>(files);
}

}  // namespace twk
