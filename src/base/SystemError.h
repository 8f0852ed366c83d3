#pragma once

#include <string>

namespace twk {

// What the system said when it refused an operation, kept with the failure as it rises so that the
// layer that tells a person can say why, in the system's words.
enum class SystemErrorKind {
  None,          // nothing failed, or the failure had no system reason
  DiskFull,      // no space left on the device, or the user's quota is used up
  AccessDenied,  // not permitted: rights, a read-only file system, a file in use elsewhere
  NotFound,      // the file or a folder on its path does not exist
  Other,
};

struct SystemError {
  SystemErrorKind kind = SystemErrorKind::None;
  int code = 0;      // errno on POSIX systems, GetLastError on Windows
  std::string text;  // the system's own description, e.g. "No space left on device"

  bool Failed() const { return kind != SystemErrorKind::None; }
};

// The reason of the last failed platform call on the calling thread, as errno and GetLastError
// report it: ask at once after the call returned its failure, before any other platform call.
// Implemented by the platform backend the build links.
SystemError LastSystemError();

// Makes error the calling thread's last system error again, for code that cleans up after a failed
// call (and so makes calls of its own) before it reports the failure.
void RestoreSystemError(const SystemError& error);

// Builds the error for a system code (errno on POSIX, GetLastError on Windows), with the system's
// text and its kind. Code 0 gives an error of kind None.
SystemError SystemErrorFromCode(int code);

// "No space left on device (28)": the text and the code.
std::string DescribeSystemError(const SystemError& error);

}  // namespace twk
