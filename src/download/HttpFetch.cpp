#include "download/HttpFetch.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "base/Log.h"
#include "base/Text.h"
#include "download/DownloadFailure.h"
#include "download/DownloadState.h"
#include "download/HttpDownloader.h"
#include "io/FileDigest.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"
#include "platform/ShownPath.h"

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

// A file kept across runs records what it holds at least this often, so that a stop loses at
// most this much of it.
constexpr int64_t kCheckpointBytes = int64_t{4} << 20;

// Writes a response body into the partial file, continuing earlier bytes when the server answers
// the Range request for the rest of the same copy, and starting afresh when it sends the whole
// file. Bytes are hashed as they are written, so that the digest always covers exactly what the
// file holds.
class FileSink final : public HttpBodySink {
 public:
  FileSink(FileSystem& files, std::string url, std::string partial, std::string statePath,
           const HttpFetchOptions& options, const std::function<bool()>& stopped, const HttpFetchCallbacks& callbacks)
      : files_(files),
        url_(std::move(url)),
        partial_(std::move(partial)),
        statePath_(std::move(statePath)),
        options_(options),
        stopped_(stopped),
        callbacks_(callbacks) {
    buffer_.reserve(kBlockSize);
  }

  // An empty partial file, nothing hashed, nothing known of the server's copy.
  bool Restart() {
    file_.reset();
    FileOpenMode mode{FileAccess::Write, FileSharing::None, FileCreation::CreateAlways};
    mode.followLinks = false;  // a link planted in the folder is never written through
    file_ = files_.OpenFile(partial_, mode);
    if (!file_) writeError_ = LastSystemError();
    written_ = 0;
    reported_ = 0;
    checkpointed_ = 0;
    buffer_.clear();
    hasher_.Finish();
    entityTag_.clear();
    lastModified_.clear();
    total_ = -1;
    continued_ = false;
    return file_ != nullptr;
  }

  // Goes on after the bytes that state describes, hashed again from the partial file; false, and
  // why, when they cannot be used (then Restart).
  bool Resume(const DownloadState& state, std::string* why) {
    const int64_t limit = options_.expectedSize >= 0 ? options_.expectedSize : state.totalSize;
    if (options_.expectedSize >= 0 && state.totalSize >= 0 && state.totalSize != options_.expectedSize) {
      *why = "the server's copy then had " + std::to_string(state.totalSize) + " bytes, not " +
             std::to_string(options_.expectedSize);
      return false;
    }
    FileOpenMode mode{FileAccess::ReadWrite, FileSharing::None, FileCreation::OpenExisting};
    mode.followLinks = false;
    file_ = files_.OpenFile(partial_, mode);
    const int64_t size = file_ ? file_->Size() : -1;
    // Bytes beyond the last record (written after it, before a stop) are written again; a file
    // longer than the whole could not be made right by that.
    if (size < state.bytes || (limit >= 0 ? size > limit : size != state.bytes)) {
      *why = size < 0 ? "its partial file cannot be opened"
                      : "its partial file has " + std::to_string(size) + " bytes where its state records " +
                            std::to_string(state.bytes);
      file_.reset();
      return false;
    }
    hasher_.Finish();
    std::vector<char> block(kBlockSize);
    for (int64_t done = 0; done < state.bytes;) {
      if (stopped_()) {
        *why = "stopped";
        file_.reset();
        return false;
      }
      const int64_t n = file_->Read(block.data(), std::min<int64_t>(kBlockSize, state.bytes - done));
      if (n <= 0) {
        *why = "its partial file cannot be read";
        file_.reset();
        return false;
      }
      hasher_.Update(block.data(), static_cast<size_t>(n));
      done += n;
    }
    if (hasher_.DigestSoFar() != state.sha256 || file_->Seek(state.bytes, FileSeek::Begin) != state.bytes) {
      *why = "its bytes are not the ones its state records";
      file_.reset();
      hasher_.Finish();
      return false;
    }
    written_ = state.bytes;
    checkpointed_ = state.bytes;
    reported_ = 0;
    buffer_.clear();
    entityTag_ = state.entityTag;
    lastModified_ = state.lastModified;
    total_ = state.totalSize >= 0 ? state.totalSize : options_.expectedSize;
    continued_ = true;
    Report();
    return true;
  }

  bool OnResponse(const HttpResponse& response) override {
    const int64_t totalSize = response.totalSize;
    if (totalSize >= 0 && options_.expectedSize >= 0 && totalSize != options_.expectedSize) {
      problem_ = "the server's file has " + std::to_string(totalSize) + " bytes, not " + std::to_string(options_.expectedSize);
      badSize_ = true;
      return false;
    }
    if (totalSize >= 0 && options_.maxSize >= 0 && totalSize > options_.maxSize) {
      problem_ = "the server's file has " + std::to_string(totalSize) + " bytes, more than the " +
                 std::to_string(options_.maxSize) + " such a file may have";
      badSize_ = true;
      return false;
    }
    // Only values that can go back into a request are kept.
    const std::string tag = IsStrongEntityTag(response.entityTag) ? response.entityTag : std::string();
    const std::string date = IsHttpDateValue(response.lastModified) ? response.lastModified : std::string();
    if (response.firstByte != Received()) {
      if (response.firstByte != 0) {
        problem_ = "the server resumed at byte " + std::to_string(response.firstByte) + " instead of " +
                   std::to_string(Received());
        restart_ = true;
        return false;
      }
      // The whole file again: what an earlier try wrote is replaced.
      if (!Restart()) {
        writeFailed_ = true;
        return false;
      }
    } else if (Received() > 0) {
      // The rest of a copy with other validators would not continue the bytes held.
      if ((!entityTag_.empty() && tag != entityTag_) || (entityTag_.empty() && !lastModified_.empty() && date != lastModified_)) {
        problem_ = "the server's copy changed since its first bytes arrived";
        restart_ = true;
        return false;
      }
      continued_ = true;
    }
    entityTag_ = tag;
    lastModified_ = date;
    total_ = totalSize >= 0 ? totalSize : options_.expectedSize;
    return true;
  }

  bool OnBody(const void* data, size_t size) override {
    int64_t limit = options_.expectedSize >= 0 ? options_.expectedSize : total_;
    if (options_.maxSize >= 0 && (limit < 0 || limit > options_.maxSize)) limit = options_.maxSize;
    if (limit >= 0 && Received() + static_cast<int64_t>(size) > limit) {
      problem_ = "the server sent more than " + std::to_string(limit) + " bytes";
      badSize_ = true;
      return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // Large pieces go to the file as they are, saving a copy; small ones are gathered.
    if (buffer_.empty() && size >= kDirectWriteSize) {
      if (!WriteOut(bytes, size)) return false;
    } else {
      while (size > 0) {
        const size_t n = std::min(size, kBlockSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        bytes += n;
        size -= n;
        if (buffer_.size() == kBlockSize && !Flush()) return false;
      }
    }
    if (Received() - reported_ >= kProgressStep) Report();
    if (options_.resumeAcrossRuns && written_ - checkpointed_ >= kCheckpointBytes) Checkpoint();
    // A piece that arrived is kept even when the work stops: a later run need not fetch it again.
    return !stopped_();
  }

  // Writes what is buffered; false (and writeFailed) when the disk refuses it.
  bool Flush() {
    if (buffer_.empty()) return true;
    if (!WriteOut(buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    Report();
    return true;
  }

  // Records the bytes written so far, with the server's validators, for a later run.
  void Checkpoint() {
    DownloadState state = StateOfWritten();
    checkpointed_ = written_;
    WriteDownloadState(files_, statePath_, state);
  }

  // The state of the whole file once it is complete, for a later revalidation; false when the
  // server named no validator to ask with.
  std::optional<DownloadState> CompleteState() {
    if (entityTag_.empty() && lastModified_.empty()) return std::nullopt;
    DownloadState state = StateOfWritten();
    state.complete = true;
    return state;
  }

  void Report() {
    if (reported_ == Received()) return;
    reported_ = Received();
    if (callbacks_.progress) callbacks_.progress(reported_, total_ > 0 ? total_ : 0);
  }

  void Close() { file_.reset(); }
  // The SHA-256 of what the file holds (when hashing was asked for).
  Sha256Digest Digest() const { return hasher_.DigestSoFar(); }
  // Hashing costs time a download that checks nothing need not spend.
  void HashAsItIsWritten() { hashing_ = true; }

  int64_t Received() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  int64_t Total() const { return total_; }
  // Some of the bytes held came before a Range answer: from an earlier try or an earlier run.
  bool Continued() const { return continued_; }
  const std::string& RangeValidator() const { return entityTag_.empty() ? lastModified_ : entityTag_; }
  bool WriteFailed() const { return writeFailed_; }
  // Why the partial file could not be made or written, as the system said at the time.
  const SystemError& WriteError() const { return writeError_; }
  bool BadSize() const { return badSize_; }
  bool TakeRestart() {
    const bool restart = restart_;
    restart_ = false;
    return restart;
  }
  const std::string& Problem() const { return problem_; }

 private:
  bool WriteOut(const char* bytes, size_t size) {
    if (file_->Write(bytes, static_cast<int64_t>(size)) != static_cast<int64_t>(size)) {
      writeError_ = LastSystemError();
      writeFailed_ = true;
      return false;
    }
    if (hashing_) hasher_.Update(bytes, size);
    written_ += static_cast<int64_t>(size);
    return true;
  }

  DownloadState StateOfWritten() const {
    DownloadState state;
    state.address = url_;
    state.entityTag = entityTag_;
    state.lastModified = lastModified_;
    state.totalSize = total_;
    state.bytes = written_;
    state.sha256 = hasher_.DigestSoFar();
    return state;
  }

  FileSystem& files_;
  std::string url_;
  std::string partial_;
  std::string statePath_;
  const HttpFetchOptions& options_;
  const std::function<bool()>& stopped_;
  const HttpFetchCallbacks& callbacks_;
  std::unique_ptr<File> file_;
  std::vector<char> buffer_;
  Sha256 hasher_;
  bool hashing_ = false;
  int64_t written_ = 0;
  int64_t reported_ = 0;
  int64_t checkpointed_ = 0;
  int64_t total_ = -1;
  std::string entityTag_;
  std::string lastModified_;
  bool continued_ = false;
  bool writeFailed_ = false;
  SystemError writeError_;
  bool badSize_ = false;
  bool restart_ = false;
  std::string problem_;
};

double DefaultRandom() {
  thread_local std::mt19937_64 generator([] {
    std::random_device device;
    const uint64_t moment = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), device(), static_cast<unsigned>(moment), static_cast<unsigned>(moment >> 32)};
    return std::mt19937_64(seed);
  }());
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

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

std::chrono::milliseconds RetryPause(const RetryPolicy& policy, int failuresInARow, double random) {
  std::chrono::milliseconds base = policy.firstPause;
  for (int i = 1; i < failuresInARow && base < policy.longestPause; ++i) base *= 2;
  base = std::min(base, policy.longestPause);
  random = std::clamp(random, 0.0, 1.0);
  const auto half = base / 2;
  return half + std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>((base - half).count()) * random));
}

std::chrono::milliseconds NextRetryPause(const RetryPolicy& policy, int failuresInARow) {
  return RetryPause(policy, failuresInARow, policy.random ? policy.random() : DefaultRandom());
}

int32_t FetchOverHttp(FileSystem& files, HttpTransport* transport, const std::string& url,
                      const std::string& destination, const HttpFetchOptions& options, const RetryPolicy& policy,
                      const std::function<bool()>& stopped, const HttpFetchCallbacks& callbacks, Sha256Digest* digest,
                      DownloadFailure* failure) {
  if (transport == nullptr) {
    TWK_LOG(Error, kUnit) << "Download error, protocol not supported. URL: " << url;
    Report(failure, {DownloadFailureKind::BadAddress, url, "this build fetches no web addresses", 0, {}});
    return kDownloadUnsupported;
  }
  const std::string partial = PartialPathOf(destination);
  const std::string statePath = StatePathOf(destination);
  const bool keepsState = options.resumeAcrossRuns || options.revalidate;
  FileSink sink(files, url, partial, statePath, options, stopped, callbacks);
  if (digest != nullptr || keepsState || options.expectedSha256) sink.HashAsItIsWritten();

  std::optional<DownloadState> kept = keepsState ? ReadDownloadState(files, statePath) : std::nullopt;
  if (kept && kept->address != url) kept.reset();
  // A copy fetched before, still whole, which the server may say is current.
  std::optional<DownloadState> cached;
  bool resumed = false;
  if (kept && kept->complete && options.revalidate) {
    const std::optional<FileDigest> found = Sha256OfFile(files, destination);
    if (found && found->size == kept->bytes && found->digest == kept->sha256) {
      cached = kept;
    } else {
      TWK_LOG(Info, kUnit) << ShownPath(destination) << " is no longer the copy fetched from " << url
                           << "; fetching it again.";
    }
  } else if (kept && !kept->complete && options.resumeAcrossRuns) {
    std::string why;
    resumed = sink.Resume(*kept, &why);
    if (resumed) {
      TWK_LOG(Info, kUnit) << "Resuming " << url << " at byte " << kept->bytes << " of "
                           << (kept->totalSize >= 0 ? std::to_string(kept->totalSize) : std::string("an unknown size"))
                           << ", kept from an earlier run.";
    } else if (!stopped()) {
      TWK_LOG(Info, kUnit) << "Not resuming " << url << " from " << ShownPath(partial) << ": " << why
                           << "; starting over.";
    }
  }
  // A stop while the kept bytes were hashed again leaves them for the next run.
  if (!resumed && stopped()) return kDownloadCancelled;
  if (!resumed) {
    if (keepsState && !cached) files.RemoveFile(statePath);
    if (!sink.Restart()) {
      TWK_LOG(Error, kUnit) << "Cannot create " << ShownPath(partial) << " for " << url << " ("
                            << DescribeSystemError(sink.WriteError()) << ")";
      Report(failure, {DownloadFailureKind::CannotWrite, url, ShownPath(partial), 0, sink.WriteError()});
      return kDownloadFailed;
    }
  }

  int failuresInARow = 0;
  int retries = 0;
  bool fetchedWholeAgain = false;
  bool notModified = false;
  int32_t result = kDownloadFailed;
  const auto start = std::chrono::steady_clock::now();
  const auto timeLeft = [&] {
    const int64_t size = std::max({sink.Total(), options.expectedSize, sink.Received(), int64_t{0}});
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
    HttpRequest request;
    request.url = url;
    request.fromByte = before;
    if (before > 0) {
      request.ifRange = sink.RangeValidator();
    } else {
      request.acceptCompression = true;
      if (cached) {
        request.ifNoneMatch = cached->entityTag;
        if (cached->entityTag.empty()) request.ifModifiedSince = cached->lastModified;
      }
    }
    HttpResult got = transport->Get(request, sink, stoppedOrLate);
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
      TWK_LOG(Error, kUnit) << "Cannot write " << ShownPath(partial) << " while downloading " << url << " ("
                            << DescribeSystemError(sink.WriteError()) << ")";
      Report(failure, {DownloadFailureKind::CannotWrite, url, ShownPath(partial), got.status, sink.WriteError()});
      break;
    }
    std::string reason = got.error;
    bool retry = false;
    if (got.outcome == HttpOutcome::NotModified && cached && before == 0) {
      notModified = true;
      result = kDownloadDone;
      break;
    }
    if (got.outcome == HttpOutcome::Complete) {
      if (sink.Total() < 0 || sink.Received() == sink.Total()) {
        // Bytes that came before a Range answer are only as good as the copy they came from: once,
        // the file is fetched whole when they do not give the digest its description states.
        if (sink.Continued() && options.expectedSha256 && sink.Digest() != *options.expectedSha256 && !fetchedWholeAgain) {
          TWK_LOG(Warning, kUnit) << "The resumed download of " << url
                                  << " does not have the SHA-256 its description states; fetching it whole.";
          fetchedWholeAgain = true;
          if (!sink.Restart()) break;
          continue;
        }
        result = kDownloadDone;
        break;
      }
      reason = "the connection ended after " + std::to_string(sink.Received()) + " of " + std::to_string(sink.Total()) + " bytes";
      retry = true;
    } else if (got.outcome == HttpOutcome::NotModified) {
      reason = "the server answered \"not modified\" to a request that named no copy";
    } else if (got.outcome == HttpOutcome::SinkRefused) {
      reason = sink.Problem();
      if (sink.BadSize()) {
        TWK_LOG(Error, kUnit) << "Download of " << url << " refused: " << reason;
        Report(failure, {DownloadFailureKind::WrongFile, url, reason, got.status, {}});
        break;
      }
      retry = sink.TakeRestart();
      if (retry && !sink.Restart()) {
        Report(failure, {DownloadFailureKind::CannotWrite, url, ShownPath(partial), got.status, sink.WriteError()});
        break;
      }
    } else if (got.outcome == HttpOutcome::ServerStatus) {
      retry = IsRetryableStatus(got.status);
      // A range past the end of what the server holds: the file there has changed; start again.
      if (got.status == 416 && sink.Received() > 0) {
        retry = sink.Restart();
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
    const std::chrono::milliseconds wait = NextRetryPause(policy, failuresInARow);
    if (timeLeft() <= wait) {
      timedOut(got);
      break;
    }
    TWK_LOG(Warning, kUnit) << "Download of " << url << " interrupted at byte " << sink.Received() << " (" << reason
                            << "); resuming in " << wait.count() << " ms, retry " << failuresInARow << " of "
                            << policy.retriesInARow << ".";
    const RetryNotice notice{failuresInARow + 1, policy.retriesInARow + 1, wait,
                             DownloadFailureReason(FailureOf(got, url, reason))};
    if (callbacks.pause && !callbacks.pause(notice)) {
      result = kDownloadCancelled;
      break;
    }
    if (stopped()) {
      result = kDownloadCancelled;
      break;
    }
  }

  if (result == kDownloadDone && notModified) {
    sink.Close();
    files.RemoveFile(partial);
    if (digest != nullptr) *digest = cached->sha256;
    TWK_LOG(Info, kUnit) << url << " has not changed since it was fetched; kept " << ShownPath(destination) << ".";
    return kDownloadDone;
  }
  if (result == kDownloadDone) {
    const std::optional<DownloadState> whole = options.revalidate ? sink.CompleteState() : std::nullopt;
    if (digest != nullptr) *digest = sink.Digest();
    sink.Close();
    if (!files.RenameReplacing(partial, destination)) {
      const SystemError why = LastSystemError();
      TWK_LOG(Error, kUnit) << "Cannot move " << ShownPath(partial) << " to " << ShownPath(destination) << " ("
                            << DescribeSystemError(why) << ")";
      Report(failure, {DownloadFailureKind::CannotWrite, url, ShownPath(destination), 0, why});
      result = kDownloadFailed;
    } else if (!whole || !WriteDownloadState(files, statePath, *whole)) {
      if (keepsState) files.RemoveFile(statePath);
    }
    if (result == kDownloadDone) return result;
  }
  // What arrived of a file checked at its end is kept for a later run; anything else goes.
  if (options.resumeAcrossRuns && sink.Received() > 0 && !sink.WriteFailed() && !sink.BadSize()) {
    // What is still gathered goes to the file first, so that the record covers every byte that
    // arrived.
    sink.Flush();
    sink.Checkpoint();
    sink.Close();
    TWK_LOG(Info, kUnit) << "Kept " << sink.Received() << " bytes of " << url << " in " << ShownPath(partial)
                         << " to resume from.";
  } else {
    sink.Close();
    files.RemoveFile(partial);
    if (keepsState) files.RemoveFile(statePath);
  }
  files.RemoveFile(destination);
  return result;
}

}  // namespace twk
