#include "download/DownloadFailure.h"

namespace twk {
namespace {

std::string Summary(const DownloadFailure& failure) {
  switch (failure.kind) {
    case DownloadFailureKind::BadAddress: return "the address is not one the updater can fetch";
    case DownloadFailureKind::NameNotFound: return "the server's name is not found";
    case DownloadFailureKind::CannotConnect: return "cannot connect to the server";
    case DownloadFailureKind::CertificateNotTrusted: return "the server's certificate is not trusted";
    case DownloadFailureKind::NoSuchFile: return "there is no such file";
    case DownloadFailureKind::ServerError: return "the server answered with an error";
    case DownloadFailureKind::WrongFile: return "the file is not the one stated";
    case DownloadFailureKind::TimedOut: return "the server did not answer in time";
    case DownloadFailureKind::ConnectionLost: return "the connection was lost";
    case DownloadFailureKind::CannotWrite: return "the file cannot be written";
    case DownloadFailureKind::Other: break;
  }
  return "the download failed";
}

std::string Reason(const DownloadFailure& failure, bool withCause) {
  std::string text = Summary(failure);
  std::string detail = failure.detail;
  if (withCause && failure.cause.Failed()) detail += (detail.empty() ? "" : ": ") + DescribeSystemError(failure.cause);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

std::string Describe(const DownloadFailure& failure, bool withCause) {
  return Reason(failure, withCause) + ": " + failure.address;
}

}  // namespace

std::string DownloadFailureReason(const DownloadFailure& failure) { return Reason(failure, true); }

std::string DescribeDownloadFailure(const DownloadFailure& failure, bool withCause) { return Describe(failure, withCause); }

Exception DownloadException(const std::string& what, ErrorKind kind, const std::optional<DownloadFailure>& failure) {
  if (!failure) return Exception(what, kind);
  // The cause travels as the Exception's own, which Describe adds where it is shown.
  return Exception(what + " " + Describe(*failure, false), kind, failure->cause);
}

}  // namespace twk
