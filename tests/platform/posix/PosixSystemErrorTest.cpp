/*
 * Checks how errno values are sorted into kinds and described, and that a saved error can be put
 * back.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/Exception.h"
#include "base/SystemError.h"

namespace twk {
namespace {

TEST(PosixSystemErrorTest, CodesAreRecognisedAndKeptAcrossCleanUp) {
  struct Case {
    int code;
    SystemErrorKind kind;
  };
  // An exhausted quota counts as a full disk, and a read-only file system as denied access.
  const Case cases[] = {{ENOSPC, SystemErrorKind::DiskFull},     {EDQUOT, SystemErrorKind::DiskFull},
                        {EACCES, SystemErrorKind::AccessDenied}, {EPERM, SystemErrorKind::AccessDenied},
                        {EROFS, SystemErrorKind::AccessDenied},  {ENOENT, SystemErrorKind::NotFound},
                        {EIO, SystemErrorKind::Other},           {0, SystemErrorKind::None}};
  for (const Case& c : cases) EXPECT_EQ(SystemErrorFromCode(c.code).kind, c.kind) << c.code;
  EXPECT_EQ(DescribeSystemError(SystemErrorFromCode(ENOSPC)), "No space left on device (28)");

  errno = EACCES;
  const SystemError denied = LastSystemError();
  // Stands for clean-up that overwrites errno. SystemFailure is given only a message, so its cause
  // must come from the restored error.
  errno = 0;
  RestoreSystemError(denied);
  EXPECT_EQ(SystemFailure("Failed to open file: /y").Cause().kind, SystemErrorKind::AccessDenied);
}

}  // namespace
}  // namespace twk
