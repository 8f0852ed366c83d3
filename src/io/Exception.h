#pragma once

#include <string>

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
// and a kind. A copyable value; bytes that are not valid UTF-8 become U+FFFD in the wide message.
class Exception {
 public:
  explicit Exception(std::string message, ErrorKind kind = ErrorKind::General);
  virtual ~Exception() = default;
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;

  const std::string& Message() const { return message_; }
  const std::u16string& WideMessage() const { return wideMessage_; }
  ErrorKind Kind() const { return kind_; }

 private:
  std::string message_;
  std::u16string wideMessage_;
  ErrorKind kind_;
};

}  // namespace twk
