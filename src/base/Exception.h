#pragma once

#include <string>

#include "base/SystemError.h"

namespace twk {

// What went wrong, for the top-level handlers that pick the message shown to the user.
enum class ErrorKind : int {
  General = 0,
  Aborted = 1,
  BuildNotFound = 2,
  UnrecoverableBatch = 3,
  LocalVersionUnknown = 4,
  PatchInfoDownloadFailed = 5,
  PatchDownloadFailed = 6,
  DeltaFailed = 7,
  RegistryFailure = 8,
  OperationFailed = 9,
  NewerInstaller = 10,
  CorruptInstallation = 12,
  // A release whose signature or hash does not verify, or that would go back to an older version.
  ReleaseNotVerified = 13,
};

// The program's only error type: a narrow (UTF-8) message, the same text as UTF-16 for display,
// a kind, and the system's reason when a system call failed (the cause). A copyable value; bytes
// that are not valid UTF-8 become U+FFFD in the wide message.
//
// The message says what was being done and to what ("Failed to write data to file: C:\..."); the
// cause says why, in the system's words. A layer that wraps a failure in a message of its own
// passes the caught cause on (Exception(message, kind, caught.Cause())), so that a full disk is
// still known as one where the player is told.
class Exception {
 public:
  explicit Exception(std::string message, ErrorKind kind = ErrorKind::General);
  Exception(std::string message, ErrorKind kind, SystemError cause);
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const std::string& Message() const { return message_; }
  const std::u16string& WideMessage() const { return wideMessage_; }
  ErrorKind Kind() const { return kind_; }
  const SystemError& Cause() const { return cause_; }
  // The message followed by the system's reason: "Failed to write data to file: /x (No space left
  // on device (28))"; the message alone when there is no cause.
  std::string Describe() const;

 private:
  std::string message_;
  std::u16string wideMessage_;
  ErrorKind kind_;
  SystemError cause_;
};

// An Exception for a platform call that just failed: message, kind and the calling thread's
// LastSystemError. Call it before any other platform call.
Exception SystemFailure(std::string message, ErrorKind kind = ErrorKind::General);

}  // namespace twk
