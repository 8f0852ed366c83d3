#include <cerrno>
#include <cstring>

#include "base/SystemError.h"

namespace twk {

SystemError SystemErrorFromCode(int code) {
  SystemError error;
  if (code == 0) return error;
  error.code = code;
  char buffer[256] = {};
  // The GNU variant returns the text, which may or may not be in the buffer.
  error.text = ::strerror_r(code, buffer, sizeof buffer);
  switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      error.kind = SystemErrorKind::DiskFull;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      error.kind = SystemErrorKind::AccessDenied;
      break;
    case ENOENT:
    case ENOTDIR:
      error.kind = SystemErrorKind::NotFound;
      break;
    default:
      error.kind = SystemErrorKind::Other;
  }
  return error;
}

SystemError LastSystemError() { return SystemErrorFromCode(errno); }

void RestoreSystemError(const SystemError& error) { errno = error.code; }

}  // namespace twk
