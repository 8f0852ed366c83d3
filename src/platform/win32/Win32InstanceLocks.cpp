#include "platform/win32/Win32InstanceLocks.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// A mutex or a lock file, held while the handle is open.
class Win32InstanceLock final : public InstanceLock {
 public:
  explicit Win32InstanceLock(HANDLE handle) : handle_(handle) {}
  ~Win32InstanceLock() override { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

HANDLE OpenLockFile(const std::wstring& path, DWORD access, DWORD creation, DWORD flags) {
  // Shared with nobody: while it is open every other open fails with a sharing violation, in
  // every session of the machine and from other machines on a network folder.
  return ::CreateFileW(path.c_str(), access, 0, nullptr, creation, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags,
                       nullptr);
}

// A lock file that turned out to be a link, a folder or something else than a plain file is not
// taken (and a link is never followed to the file it names).
bool IsPlainFile(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return ::GetFileType(handle) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

class Win32InstanceLocks final : public InstanceLocks {
 public:
  std::unique_ptr<InstanceLock> TryAcquire(const std::string& name, int waitMilliseconds) override {
    // Whoever creates the mutex holds the lock until its last handle closes. Ownership of the
    // mutex is not used: it belongs to a thread, and the lock may be released on another one.
    const std::wstring wide = WideText(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
      HANDLE mutex = ::CreateMutexW(nullptr, FALSE, wide.c_str());
      if (mutex == nullptr) return nullptr;
      if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::make_unique<Win32InstanceLock>(mutex);
      ::CloseHandle(mutex);
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  FileLockState TryAcquireFile(const std::string& path, std::unique_ptr<InstanceLock>* lock) override {
    const std::wstring wide = WidePath(path);
    // The holder that made the file removes it as it closes. A user who may read the folder but not
    // change it (a normal account over an installation under Program Files) opens an existing
    // file for reading: that holds the lock just as well.
    HANDLE handle = OpenLockFile(wide, GENERIC_READ | DELETE, OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
      handle = OpenLockFile(wide, GENERIC_READ, OPEN_EXISTING, 0);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? FileLockState::Busy
                                                                                : FileLockState::Unavailable;
    }
    if (!IsPlainFile(handle)) {
      ::CloseHandle(handle);
      return FileLockState::Unavailable;
    }
    *lock = std::make_unique<Win32InstanceLock>(handle);
    return FileLockState::Held;
  }
};

}  // namespace

std::unique_ptr<InstanceLocks> MakeWin32InstanceLocks() { return std::make_unique<Win32InstanceLocks>(); }

}  // namespace twk
