#include "download/RangeFetch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "download/HttpDownloader.h"
#include "download/HttpFetch.h"
#include "io/CancelToken.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"
#include "platform/Platform.h"

namespace twk {
namespace {

constexpr int kTries = 4;
constexpr int64_t kCopyBlock = 1 << 20;

// Appends the body to out from where the range goes on, and ends the transfer at the range's end.
class RangeSink final : public HttpBodySink {
 public:
  RangeSink(File& out, int64_t from, int64_t end) : out_(out), at_(from), end_(end) {}

  bool OnResponse(int status, int64_t firstByte, int64_t totalSize) override {
    (void)status;
    if (totalSize >= 0 && totalSize < end_) {
      failure_ = "the file has " + std::to_string(totalSize) + " bytes, fewer than the range needs";
      return false;
    }
    // A server that ignores the Range request sends the file from its start.
    skip_ = at_ - firstByte;
    if (skip_ < 0) {
      failure_ = "the server answered from byte " + std::to_string(firstByte) + ", past the range";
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
      at_ += n;
    }
    return at_ < end_;
  }

  int64_t At() const { return at_; }
  const std::string& Failure() const { return failure_; }

 private:
  File& out_;
  int64_t at_;
  int64_t end_;
  int64_t skip_ = 0;
  std::string failure_;
};

bool Cancelled(const CancelToken* cancel) { return cancel != nullptr && cancel->IsCancelled(); }

}  // namespace

bool FetchRange(const std::string& address, int64_t offset, int64_t length, const std::string& destination,
                const CancelToken* cancel, std::string* why) {
  why->clear();
  FileSystem& fs = *GetPlatform().files;
  if (offset < 0 || length < 0 || offset > INT64_MAX - length) {
    *why = "the range is malformed";
    return false;
  }
  FileOpenMode writeMode{FileAccess::Write, FileSharing::None, FileCreation::OpenAlways};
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
    const std::optional<std::string> source = LocalSourceOf(address);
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
  HttpTransport* transport = GetPlatform().http;
  if (transport == nullptr) {
    *why = "this build cannot fetch web addresses";
    return false;
  }
  const auto stopped = [cancel] { return Cancelled(cancel); };
  for (int attempt = 0; attempt < kTries && have < length; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250 << attempt));
    RangeSink sink(*out, offset + have, end);
    const HttpResult result = transport->GetRange(address, offset + have, end - 1, sink, stopped);
    have = sink.At() - offset;
    if (Cancelled(cancel)) return false;
    if (have >= length) break;
    if (!sink.Failure().empty()) {
      *why = sink.Failure();
      return false;
    }
    *why = result.error.empty() ? "the transfer ended early" : result.error;
    if (result.outcome == HttpOutcome::Refused || result.outcome == HttpOutcome::ServerStatus) return false;
  }
  if (have < length) return false;
  why->clear();
  return out->Sync();
}

}  // namespace twk
