#pragma once

#include <optional>
#include <string>

#include "base/Exception.h"
#include "base/SystemError.h"

namespace twk {

// Why a download did not bring its file, in the terms a player or a publisher can act on.
enum class DownloadFailureKind {
  BadAddress,             // not an address the updater can fetch (a scheme it does not speak, a typo)
  NameNotFound,           // the server's name does not resolve
  CannotConnect,          // the server refuses the connection or cannot be reached
  CertificateNotTrusted,  // the server's certificate does not verify
  NoSuchFile,             // the server (or the folder) has no such file
  ServerError,            // the server answered with an error status other than "no such file"
  WrongFile,              // the file is shorter, longer or other than stated
  TimedOut,               // no answer in time, or a transfer that stalled
  ConnectionLost,         // the connection dropped and did not come back
  CannotWrite,            // the local file cannot be written: the cause says why (a full disk, rights)
  Other,
};

struct DownloadFailure {
  DownloadFailureKind kind = DownloadFailureKind::Other;
  std::string address;
  std::string detail;  // in the server's, the transport's or the system's words; may be empty
  int status = 0;      // the HTTP status, when one arrived
  SystemError cause;   // a local file that could not be read or written
};

// Why the download failed, without the address: "cannot connect to the server (Failed to connect
// to 127.0.0.1 port 9)", with the system's reason when there is a cause.
std::string DownloadFailureReason(const DownloadFailure& failure);

// "cannot connect to the server (Failed to connect to 127.0.0.1 port 9): http://127.0.0.1:9/v.txt",
// with the system's reason when there is a cause and withCause (without, for a message whose
// Exception carries the cause itself).
std::string DescribeDownloadFailure(const DownloadFailure& failure, bool withCause = true);

// The Exception of a failed download: what was being fetched ("Failed to download patch file."),
// then the description of the failure; its system cause becomes the Exception's, so that a full
// disk is still one where the player is told (Exception::Describe adds its text).
// Without a failure (none was recorded), the Exception of what alone.
Exception DownloadException(const std::string& what, ErrorKind kind, const std::optional<DownloadFailure>& failure);

}  // namespace twk
