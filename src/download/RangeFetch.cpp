#include "download/RangeFetch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/Log.h"
#include "base/Sha256.h"
#include "download/DownloadState.h"
#include "download/HttpDownloader.h"
#include "download/HttpFetch.h"
#include "io/CancelToken.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\HttpDownloader";
constexpr int kTries = 4;
constexpr int64_t kCopyBlock = 1 << 20;
// What a range fetched from the web holds is recorded this often, so that a stop loses at most
// this much of it.
constexpr int64_t kCheckpointBytes = int64_t{4} << 20;

// Appends the body to out from where the range goes on, hashing what it writes, and ends the
// transfer at the range's end. Bytes held from before (an earlier try or run) are only continued
// with the rest of the same copy of the file.
class RangeSink final : public HttpBodySink {
 public:
  RangeSink(File& out, Sha256& hasher, int64_t from, int64_t end, std::string entityTag, std::string lastModified)
      : out_(out), hasher_(hasher), at_(from), end_(end), entityTag_(std::move(entityTag)),
        lastModified_(std::move(lastModified)) {}

  bool OnResponse(const HttpResponse& response) override {
    const int64_t totalSize = response.totalSize;
    if (totalSize >= 0 && totalSize < end_) {
      failure_ = "the file has " + std::to_string(totalSize) + " bytes, fewer than the range needs";
      return false;
    }
    const std::string tag = IsStrongEntityTag(response.entityTag) ? response.entityTag : std::string();
    const std::string date = IsHttpDateValue(response.lastModified) ? response.lastModified : std::string();
    if ((!entityTag_.empty() && tag != entityTag_) || (entityTag_.empty() && !lastModified_.empty() && date != lastModified_)) {
      changed_ = true;
      return false;
    }
    entityTag_ = tag;
    lastModified_ = date;
    totalSize_ = totalSize;
    // A server that ignores the Range request sends the file from its start.
    skip_ = at_ - response.firstByte;
    if (skip_ < 0) {
      failure_ = "the server answered from byte " + std::to_string(response.firstByte) + ", past the range";
      return false;
    }
    return true;
  }
  bool OnBody(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int64_t n = static_cast<int64_t>(size);
    const int64_t skipped = std::min(skip_, n);
    skip_ -= skipped;
    bytes += skipped;
    n -= skipped;
    n = std::min(n, end_ - at_);
    if (n > 0) {
      if (out_.Write(bytes, n) != n) {
        failure_ = "the fetched bytes cannot be written";
        return false;
      }
      hasher_.Update(bytes, static_cast<size_t>(n));
      at_ += n;
      if (checkpoint_ && at_ - recorded_ >= kCheckpointBytes) {
        recorded_ = at_;
        checkpoint_(*this);
      }
    }
    return at_ < end_;
  }

  // Called with the sink every kCheckpointBytes.
  void OnCheckpoint(std::function<void(const RangeSink&)> checkpoint) {
    checkpoint_ = std::move(checkpoint);
    recorded_ = at_;
  }

  int64_t At() const { return at_; }
  // The server's copy is not the one the bytes held came from.
  bool Changed() const { return changed_; }
  const std::string& EntityTag() const { return entityTag_; }
  const std::string& LastModified() const { return lastModified_; }
  int64_t TotalSize() const { return totalSize_; }
  const std::string& Failure() const { return failure_; }

 private:
  File& out_;
  Sha256& hasher_;
  int64_t at_;
  int64_t end_;
  int64_t skip_ = 0;
  int64_t recorded_ = 0;
  int64_t totalSize_ = -1;
  std::string entityTag_;
  std::string lastModified_;
  bool changed_ = false;
  std::function<void(const RangeSink&)> checkpoint_;
  std::string failure_;
};

// Whether the first bytes of file hash to digest (read through a buffer from its start).
bool HoldsBytes(File& file, int64_t bytes, const Sha256Digest& digest, Sha256& hasher) {
  if (file.Seek(0, FileSeek::Begin) != 0) return false;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(kCopyBlock, std::max<int64_t>(bytes, 1))));
  for (int64_t done = 0; done < bytes;) {
    const int64_t n = file.Read(block.data(), std::min<int64_t>(static_cast<int64_t>(block.size()), bytes - done));
    if (n <= 0) return false;
    hasher.Update(block.data(), static_cast<size_t>(n));
    done += n;
  }
  return hasher.DigestSoFar() == digest;
}

// Waits for duration in short steps, so that a cancel ends the wait at once.
void PauseUnlessCancelled(std::chrono::milliseconds duration, const CancelToken* cancel) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until && !(cancel != nullptr && cancel->IsCancelled())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Cancelled(const CancelToken* cancel) { return cancel != nullptr && cancel->IsCancelled(); }

}  // namespace

bool FetchRange(FileSystem& fs, HttpTransport* transport, const std::string& address, int64_t offset,
                int64_t length, const std::string& destination, const CancelToken* cancel, std::string* why) {
  why->clear();
  if (offset < 0 || length < 0 || offset > INT64_MAX - length) {
    *why = "the range is malformed";
    return false;
  }
  FileOpenMode writeMode{FileAccess::ReadWrite, FileSharing::None, FileCreation::OpenAlways};
  writeMode.followLinks = false;
  std::unique_ptr<File> out = fs.OpenFile(destination, writeMode);
  if (!out) {
    *why = "cannot write " + destination;
    return false;
  }
  int64_t have = std::max<int64_t>(0, out->Size());
  if (have > length) {
    // More than the range: not what an earlier fetch of it left.
    out.reset();
    writeMode.creation = FileCreation::CreateAlways;
    out = fs.OpenFile(destination, writeMode);
    if (!out) {
      *why = "cannot empty " + destination;
      return false;
    }
    have = 0;
  }
  if (out->Seek(have, FileSeek::Begin) < 0) {
    *why = "cannot write " + destination;
    return false;
  }
  const int64_t end = offset + length;
  if (!IsWebAddress(address)) {
    const std::optional<std::string> source = LocalSourceOf(fs, address);
    FileOpenMode readMode;
    std::unique_ptr<File> in = source ? fs.OpenFile(*source, readMode) : nullptr;
    if (!in) {
      *why = "cannot open " + address;
      return false;
    }
    if (in->Size() < end) {
      *why = address + " has " + std::to_string(in->Size()) + " bytes, fewer than the range needs";
      return false;
    }
    if (in->Seek(offset + have, FileSeek::Begin) < 0) {
      *why = "cannot read " + address;
      return false;
    }
    std::vector<uint8_t> block(static_cast<size_t>(std::min(kCopyBlock, std::max<int64_t>(length, 1))));
    while (have < length) {
      if (Cancelled(cancel)) return false;
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(block.size()), length - have);
      const int64_t n = in->Read(block.data(), want);
      if (n <= 0 || out->Write(block.data(), n) != n) {
        *why = "cannot copy the range of " + address;
        return false;
      }
      have += n;
    }
    return out->Sync();
  }
  if (transport == nullptr) {
    *why = "this build cannot fetch web addresses";
    return false;
  }
  // The bytes held are only taken up again when the record beside them names this range of this
  // address and they still hash to its digest; otherwise the range starts over.
  const std::string rangeKey = address + "#bytes=" + std::to_string(offset) + "-" + std::to_string(end - 1);
  const std::string statePath = StatePathOf(destination);
  Sha256 hasher;
  std::string entityTag;
  std::string lastModified;
  const std::optional<DownloadState> kept = ReadDownloadState(fs, statePath);
  if (kept && kept->address == rangeKey && !kept->complete && kept->bytes <= have &&
      HoldsBytes(*out, kept->bytes, kept->sha256, hasher)) {
    have = kept->bytes;
    entityTag = kept->entityTag;
    lastModified = kept->lastModified;
    if (have > 0) TWK_LOG(Info, kUnit) << "Resuming " << rangeKey << " at byte " << offset + have << ", kept from an earlier run.";
  } else {
    hasher.Finish();
    have = 0;
  }
  if (out->Seek(have, FileSeek::Begin) != have) {
    *why = "cannot write " + destination;
    return false;
  }
  const auto record = [&](const RangeSink& sink) {
    DownloadState state;
    state.address = rangeKey;
    state.entityTag = sink.EntityTag();
    state.lastModified = sink.LastModified();
    state.totalSize = sink.TotalSize();
    state.bytes = sink.At() - offset;
    state.sha256 = hasher.DigestSoFar();
    WriteDownloadState(fs, statePath, state);
  };
  const auto stopped = [cancel] { return Cancelled(cancel); };
  RetryPolicy pauses;
  pauses.firstPause = std::chrono::milliseconds(500);
  pauses.longestPause = std::chrono::milliseconds(2000);
  bool startedOver = false;
  for (int attempt = 0; attempt < kTries && have < length; ++attempt) {
    if (attempt > 0) PauseUnlessCancelled(NextRetryPause(pauses, attempt), cancel);
    if (Cancelled(cancel)) return false;
    RangeSink sink(*out, hasher, offset + have, end, entityTag, lastModified);
    sink.OnCheckpoint(record);
    HttpRequest request;
    request.url = address;
    request.fromByte = offset + have;
    request.lastByte = end - 1;
    if (have > 0) request.ifRange = entityTag.empty() ? lastModified : entityTag;
    const HttpResult result = transport->Get(request, sink, stopped);
    if (sink.Changed() && !startedOver) {
      // The copy the bytes held came from is gone: the range is fetched afresh, once.
      TWK_LOG(Info, kUnit) << "The server's copy of " << address << " changed; fetching " << rangeKey << " afresh.";
      startedOver = true;
      hasher.Finish();
      have = 0;
      entityTag.clear();
      lastModified.clear();
      if (out->Seek(0, FileSeek::Begin) != 0) {
        *why = "cannot write " + destination;
        return false;
      }
      --attempt;
      continue;
    }
    have = sink.At() - offset;
    entityTag = sink.EntityTag();
    lastModified = sink.LastModified();
    if (have >= length) break;
    record(sink);
    if (Cancelled(cancel)) return false;
    if (sink.Changed()) {
      *why = "the server's copy changed again while the range was fetched";
      return false;
    }
    if (!sink.Failure().empty()) {
      *why = sink.Failure();
      return false;
    }
    *why = result.error.empty() ? "the transfer ended early" : result.error;
    if (result.outcome == HttpOutcome::Refused || result.outcome == HttpOutcome::ServerStatus) return false;
  }
  if (have < length) return false;
  why->clear();
  fs.RemoveFile(statePath);
  return out->Sync();
}

}  // namespace twk
