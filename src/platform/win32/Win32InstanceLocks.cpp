#include "platform/win32/Win32InstanceLocks.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

class Win32InstanceLock final : public InstanceLock {
 public:
  explicit Win32InstanceLock(HANDLE mutex) : mutex_(mutex) {}
  ~Win32InstanceLock() override { ::CloseHandle(mutex_); }

 private:
  HANDLE mutex_;
};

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
};

}  // namespace

std::unique_ptr<InstanceLocks> MakeWin32InstanceLocks() { return std::make_unique<Win32InstanceLocks>(); }

}  // namespace twk
