#include "download/HttpFetch.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "download/DownloadFailure.h"
#include "download/HttpDownloader.h"
#include "io/Text.h"
#include "log/Log.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"
#include "platform/Platform.h"

namespace twk {
namespace {

const char* const kUnit = ".\\HttpDownloader";

// Small received pieces are gathered into blocks of this size: large enough for the disk's speed,
// small enough that progress moves and a stop takes effect at once.
constexpr size_t kBlockSize = size_t{1} << 20;
// A received piece at least this large is written without being gathered first.
constexpr size_t kDirectWriteSize = size_t{256} << 10;
// Progress is reported at least this often, so that a slow connection shows it moving.
constexpr int64_t kProgressStep = int64_t{64} << 10;

bool StartsWithIgnoringCase(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

// Writes a response body into the destination, continuing a previous try's bytes when the server
// answers the Range request, and starting afresh when it sends the whole file.
class FileSink final : public HttpBodySink {
 public:
  FileSink(std::string destination, int64_t expectedSize, const std::function<bool()>& stopped,
           const HttpFetchCallbacks& callbacks)
      : destination_(std::move(destination)), expectedSize_(expectedSize), stopped_(stopped), callbacks_(callbacks) {
    buffer_.reserve(kBlockSize);
  }

  bool Open() {
    FileOpenMode mode{FileAccess::Write, FileSharing::None, FileCreation::CreateAlways};
    mode.followLinks = false;  // a link planted at the destination is never written through
    file_ = GetPlatform().files->OpenFile(destination_, mode);
    if (!file_) writeError_ = LastSystemError();
    written_ = 0;
    reported_ = 0;
    buffer_.clear();
    hasher_.Finish();  // what an earlier try hashed is replaced too
    return file_ != nullptr;
  }

  bool OnResponse(int, int64_t firstByte, int64_t totalSize) override {
    if (totalSize >= 0 && expectedSize_ >= 0 && totalSize != expectedSize_) {
      problem_ = "the server's file has " + std::to_string(totalSize) + " bytes, not " + std::to_string(expectedSize_);
      badSize_ = true;
      return false;
    }
    if (totalSize >= 0 && maxSize_ >= 0 && totalSize > maxSize_) {
      problem_ = "the server's file has " + std::to_string(totalSize) + " bytes, more than the " +
                 std::to_string(maxSize_) + " such a file may have";
      badSize_ = true;
      return false;
    }
    if (firstByte != Received()) {
      if (firstByte != 0) {
        problem_ = "the server resumed at byte " + std::to_string(firstByte) + " instead of " + std::to_string(Received());
        restart_ = true;
        return false;
      }
      // The whole file again: what an earlier try wrote is replaced.
      if (!Open()) {
        writeFailed_ = true;
        return false;
      }
    }
    total_ = totalSize >= 0 ? totalSize : expectedSize_;
    return true;
  }

  bool OnBody(const void* data, size_t size) override {
    if (stopped_()) return false;
    int64_t limit = expectedSize_ >= 0 ? expectedSize_ : total_;
    if (maxSize_ >= 0 && (limit < 0 || limit > maxSize_)) limit = maxSize_;
    if (limit >= 0 && Received() + static_cast<int64_t>(size) > limit) {
      problem_ = "the server sent more than " + std::to_string(limit) + " bytes";
      badSize_ = true;
      return false;
    }
    const char* bytes = static_cast<const char*>(data);
    if (hashing_) hasher_.Update(data, size);
    // Large pieces go to the file as they are, saving a copy; small ones are gathered.
    if (buffer_.empty() && size >= kDirectWriteSize) {
      if (file_->Write(bytes, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) {
        writeError_ = LastSystemError();
        writeFailed_ = true;
        return false;
      }
      written_ += static_cast<int64_t>(size);
      if (Received() - reported_ >= kProgressStep) Report();
      return true;
    }
    while (size > 0) {
      const size_t n = std::min(size, kBlockSize - buffer_.size());
      buffer_.insert(buffer_.end(), bytes, bytes + n);
      bytes += n;
      size -= n;
      if (buffer_.size() == kBlockSize && !Flush()) return false;
    }
    if (Received() - reported_ >= kProgressStep) Report();
    return true;
  }

  // Writes what is buffered; false (and writeFailed) when the disk refuses it.
  bool Flush() {
    if (buffer_.empty()) return true;
    if (file_->Write(buffer_.data(), static_cast<int64_t>(buffer_.size())) != static_cast<int64_t>(buffer_.size())) {
      writeError_ = LastSystemError();
      writeFailed_ = true;
      return false;
    }
    written_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    Report();
    return true;
  }

  void Report() {
    if (reported_ == Received()) return;
    reported_ = Received();
    if (callbacks_.progress) callbacks_.progress(reported_, total_ > 0 ? total_ : 0);
  }

  void Close() { file_.reset(); }
  // The SHA-256 of the file is computed as it arrives only when asked for.
  void HashAsItArrives() { hashing_ = true; }
  void LimitSize(int64_t maxSize) { maxSize_ = maxSize; }
  Sha256Digest Digest() { return hasher_.Finish(); }

  int64_t Received() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  int64_t Total() const { return total_; }
  bool WriteFailed() const { return writeFailed_; }
  // Why the destination could not be opened or written, as the system said at the time.
  const SystemError& WriteError() const { return writeError_; }
  bool BadSize() const { return badSize_; }
  bool TakeRestart() {
    const bool restart = restart_;
    restart_ = false;
    return restart;
  }
  const std::string& Problem() const { return problem_; }

 private:
  std::string destination_;
  int64_t expectedSize_;
  int64_t maxSize_ = -1;
  const std::function<bool()>& stopped_;
  const HttpFetchCallbacks& callbacks_;
  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  Sha256 hasher_;
  bool hashing_ = false;
  int64_t written_ = 0;
  int64_t reported_ = 0;
  int64_t total_ = -1;
  bool writeFailed_ = false;
  SystemError writeError_;
  bool badSize_ = false;
  bool restart_ = false;
  std::string problem_;
};

bool IsRetryableStatus(int status) { return status >= 500 || status == 408 || status == 429; }

// The failure a transfer's result stands for.
DownloadFailure FailureOf(const HttpResult& got, const std::string& url, const std::string& detail) {
  DownloadFailure failure;
  failure.address = url;
  failure.detail = detail;
  failure.status = got.status;
  if (got.outcome == HttpOutcome::ServerStatus) {
    failure.kind = got.status == 404 || got.status == 410 ? DownloadFailureKind::NoSuchFile : DownloadFailureKind::ServerError;
    return failure;
  }
  switch (got.failure) {
    case HttpFailure::BadAddress: failure.kind = DownloadFailureKind::BadAddress; break;
    case HttpFailure::NameNotFound: failure.kind = DownloadFailureKind::NameNotFound; break;
    case HttpFailure::CannotConnect: failure.kind = DownloadFailureKind::CannotConnect; break;
    case HttpFailure::CertificateNotTrusted: failure.kind = DownloadFailureKind::CertificateNotTrusted; break;
    case HttpFailure::TimedOut: failure.kind = DownloadFailureKind::TimedOut; break;
    case HttpFailure::ConnectionLost: failure.kind = DownloadFailureKind::ConnectionLost; break;
    case HttpFailure::None:
      failure.kind = got.outcome == HttpOutcome::Refused ? DownloadFailureKind::Other : DownloadFailureKind::ConnectionLost;
      break;
    case HttpFailure::Other: failure.kind = DownloadFailureKind::Other; break;
  }
  return failure;
}

void Report(DownloadFailure* out, DownloadFailure failure) {
  if (out != nullptr) *out = std::move(failure);
}

}  // namespace

bool IsWebAddress(const std::string& address) {
  return StartsWithIgnoringCase(address, "http://") || StartsWithIgnoringCase(address, "https://");
}

int32_t FetchOverHttp(HttpTransport* transport, const std::string& url, const std::string& destination,
                      int64_t expectedSize, const RetryPolicy& policy, const std::function<bool()>& stopped,
                      const HttpFetchCallbacks& callbacks, Sha256Digest* digest, int64_t maxSize,
                      DownloadFailure* failure) {
  FileSystem& files = *GetPlatform().files;
  if (transport == nullptr) {
    TWK_LOG(Error, kUnit) << "Download error, protocol not supported. URL: " << url;
    Report(failure, {DownloadFailureKind::BadAddress, url, "this build fetches no web addresses", 0, {}});
    return kDownloadUnsupported;
  }
  FileSink sink(destination, expectedSize, stopped, callbacks);
  if (digest != nullptr) sink.HashAsItArrives();
  sink.LimitSize(maxSize);
  if (!sink.Open()) {
    TWK_LOG(Error, kUnit) << "Cannot create " << destination << " for " << url << " ("
                          << DescribeSystemError(sink.WriteError()) << ")";
    Report(failure, {DownloadFailureKind::CannotWrite, url, destination, 0, sink.WriteError()});
    return kDownloadFailed;
  }
  int failuresInARow = 0;
  int retries = 0;
  int32_t result = kDownloadFailed;
  const auto start = std::chrono::steady_clock::now();
  const auto timeLeft = [&] {
    const int64_t size = std::max({sink.Total(), expectedSize, sink.Received(), int64_t{0}});
    const auto allowed = policy.timeAllowed + std::chrono::seconds(size / std::max<int64_t>(1, policy.slowestBytesPerSecond));
    return std::chrono::duration_cast<std::chrono::milliseconds>(allowed - (std::chrono::steady_clock::now() - start));
  };
  const std::function<bool()> stoppedOrLate = [&] { return stopped() || timeLeft().count() <= 0; };
  const auto timedOut = [&](const HttpResult& got) {
    const std::string detail = "no complete file within " + std::to_string((policy.timeAllowed.count() + 999) / 1000) +
                               " s and a second for every " + std::to_string(policy.slowestBytesPerSecond) +
                               " bytes; " + std::to_string(sink.Received()) + " bytes arrived";
    TWK_LOG(Error, kUnit) << "Download of " << url << " timed out: " << detail;
    Report(failure, {DownloadFailureKind::TimedOut, url, detail, got.status, {}});
  };
  for (;;) {
    const int64_t before = sink.Received();
    HttpResult got = transport->Get(url, before, sink, stoppedOrLate);
    if (stopped()) {
      result = kDownloadCancelled;
      break;
    }
    if (got.outcome == HttpOutcome::Stopped) {
      timedOut(got);
      break;
    }
    // Bytes that arrived before a drop are kept: the next try asks for what follows them.
    if (!sink.WriteFailed()) sink.Flush();
    if (sink.WriteFailed()) {
      TWK_LOG(Error, kUnit) << "Cannot write " << destination << " while downloading " << url << " ("
                            << DescribeSystemError(sink.WriteError()) << ")";
      Report(failure, {DownloadFailureKind::CannotWrite, url, destination, got.status, sink.WriteError()});
      break;
    }
    std::string reason = got.error;
    bool retry = false;
    if (got.outcome == HttpOutcome::Complete) {
      if (sink.Total() < 0 || sink.Received() == sink.Total()) {
        result = kDownloadDone;
        break;
      }
      reason = "the connection ended after " + std::to_string(sink.Received()) + " of " + std::to_string(sink.Total()) + " bytes";
      retry = true;
    } else if (got.outcome == HttpOutcome::SinkRefused) {
      reason = sink.Problem();
      if (sink.BadSize()) {
        TWK_LOG(Error, kUnit) << "Download of " << url << " refused: " << reason;
        Report(failure, {DownloadFailureKind::WrongFile, url, reason, got.status, {}});
        break;
      }
      retry = sink.TakeRestart();
      if (retry && !sink.Open()) {
        Report(failure, {DownloadFailureKind::CannotWrite, url, destination, got.status, sink.WriteError()});
        break;
      }
    } else if (got.outcome == HttpOutcome::ServerStatus) {
      retry = IsRetryableStatus(got.status);
      // A range past the end of what the server holds: the file there has changed; start again.
      if (got.status == 416 && sink.Received() > 0) {
        retry = sink.Open();
      }
    } else if (got.outcome == HttpOutcome::ConnectionLost) {
      // A name that does not resolve and a port nobody listens on do not change within the
      // pauses of a retry: the player hears of it at once instead of after half a minute.
      retry = got.failure != HttpFailure::NameNotFound && got.failure != HttpFailure::CannotConnect;
    }
    if (!retry) {
      TWK_LOG(Error, kUnit) << "Download of " << url << " failed: " << reason;
      Report(failure, FailureOf(got, url, reason));
      break;
    }
    failuresInARow = sink.Received() > before ? 1 : failuresInARow + 1;
    ++retries;
    if (failuresInARow > policy.retriesInARow || retries > policy.retriesInAll) {
      TWK_LOG(Error, kUnit) << "Download of " << url << " failed after " << retries - 1 << " retries: " << reason;
      DownloadFailure last = FailureOf(got, url, reason + ", after " + std::to_string(retries - 1) + " retries");
      // A file that keeps ending early is not the one stated.
      if (got.outcome == HttpOutcome::Complete) last.kind = DownloadFailureKind::WrongFile;
      Report(failure, std::move(last));
      break;
    }
    std::chrono::milliseconds wait = policy.firstPause;
    for (int i = 1; i < failuresInARow && wait < policy.longestPause; ++i) wait *= 2;
    wait = std::min(wait, policy.longestPause);
    TWK_LOG(Warning, kUnit) << "Download of " << url << " interrupted at byte " << sink.Received() << " (" << reason
                            << "); resuming in " << wait.count() << " ms, retry " << failuresInARow << " of "
                            << policy.retriesInARow << ".";
    if (timeLeft() <= wait) {
      timedOut(got);
      break;
    }
    if (callbacks.pause && !callbacks.pause(wait)) {
      result = kDownloadCancelled;
      break;
    }
    if (stopped()) {
      result = kDownloadCancelled;
      break;
    }
  }
  sink.Close();
  if (result != kDownloadDone) files.RemoveFile(destination);
  if (result == kDownloadDone && digest != nullptr) *digest = sink.Digest();
  return result;
}

}  // namespace twk
