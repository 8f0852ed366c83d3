#include <windows.h>

#include "base/SystemError.h"
#include "platform/win32/Win32Text.h"

namespace twk {

SystemError SystemErrorFromCode(int code) {
  SystemError error;
  if (code == 0) return error;
  error.code = code;
  error.text = SystemErrorText(static_cast<unsigned long>(code));
  switch (static_cast<DWORD>(code)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which older SDK headers lack
      error.kind = SystemErrorKind::DiskFull;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      error.kind = SystemErrorKind::AccessDenied;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      error.kind = SystemErrorKind::NotFound;
      break;
    default:
      error.kind = SystemErrorKind::Other;
  }
  return error;
}

SystemError LastSystemError() { return SystemErrorFromCode(static_cast<int>(::GetLastError())); }

void RestoreSystemError(const SystemError& error) { ::SetLastError(static_cast<DWORD>(error.code)); }

}  // namespace twk
