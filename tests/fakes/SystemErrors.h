#pragma once

#include <cerrno>
#include <string>

#include "base/SystemError.h"

namespace twk::test {

// The reasons this platform gives, as DescribeSystemError writes them, for tests that check the
// reason a message carries: "No such file or directory (2)" on POSIX systems, and on Windows
// "The system cannot find the file specified. (2)" or, for a folder on the way, "... path ... (3)".
inline std::string MissingFileReason() {
#ifdef _WIN32
  return DescribeSystemError(SystemErrorFromCode(2));
#else
  return DescribeSystemError(SystemErrorFromCode(ENOENT));
#endif
}

inline std::string MissingFolderReason() {
#ifdef _WIN32
  return DescribeSystemError(SystemErrorFromCode(3));
#else
  return DescribeSystemError(SystemErrorFromCode(ENOENT));
#endif
}

// The codes this platform reports for a full disk and for a failed write, for fakes that fail a
// call as the system would.
inline int DiskFullCode() {
#ifdef _WIN32
  return 112;  // ERROR_DISK_FULL
#else
  return ENOSPC;
#endif
}

inline int IoErrorCode() {
#ifdef _WIN32
  return 29;  // ERROR_WRITE_FAULT
#else
  return EIO;
#endif
}

}  // namespace twk::test
