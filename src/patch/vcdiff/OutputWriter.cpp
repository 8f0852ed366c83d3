#include "patch/vcdiff/OutputWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/Sha256.h"
#include "io/FileStream.h"

namespace twk {
namespace {

void WriteFully(FileStream& stream, const uint8_t* source, int64_t count) {
  constexpr int64_t kMaxPiece = std::numeric_limits<int32_t>::max();
  while (count > 0) {
    // A stream that takes fewer bytes than offered throws on the next call, when it is full.
    int32_t n = stream.Write(source, static_cast<int32_t>(std::min(count, kMaxPiece)));
    source += n;
    count -= n;
  }
}

}  // namespace

OutputWriter::OutputWriter() = default;

OutputWriter::~OutputWriter() { Stop(); }

void OutputWriter::Begin(FileStream* target, Sha256* digest) {
  Stop();
  target_ = target;
  digest_ = digest;
  inlineLeft_ = kInlineBytes;
  stagedUsed_ = 0;
  issued_ = 0;
  written_ = 0;
  failure_ = nullptr;
}

// The bytes are hashed while they are still in the cache from decoding.
void OutputWriter::Put(const uint8_t* bytes, int64_t count) {
  if (digest_ != nullptr) digest_->Update(bytes, static_cast<size_t>(count));
  WriteFully(*target_, bytes, count);
}

void OutputWriter::WriteStaged() {
  const int64_t count = stagedUsed_;
  stagedUsed_ = 0;
  if (count > 0) Put(staged_.get(), count);
}

void OutputWriter::Expect(int64_t count) {
  if (!thread_.joinable() && count > inlineLeft_) inlineLeft_ = 0;
}

OutputWriter::Ticket OutputWriter::Write(const uint8_t* bytes, int64_t count) {
  Ticket ticket = ++issued_;
  if (!thread_.joinable()) {
    if (count <= inlineLeft_ && count < kStageSize) {
      if (!staged_) staged_.reset(new uint8_t[kStageSize]);
      if (count > kStageSize - stagedUsed_) WriteStaged();
      std::memcpy(staged_.get() + stagedUsed_, bytes, static_cast<size_t>(count));
      stagedUsed_ += count;
      inlineLeft_ -= count;
      written_ = ticket;
      return ticket;
    }
    // What is staged goes before what follows, whoever writes that.
    WriteStaged();
    if (count <= inlineLeft_ || !StartThread()) {
      Put(bytes, count);
      inlineLeft_ -= std::min(count, inlineLeft_);
      written_ = ticket;
      return ticket;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RethrowFailure();
    queued_.push_back({bytes, count, ticket});
  }
  changed_.notify_all();
  return ticket;
}

void OutputWriter::WaitFor(Ticket ticket) {
  if (!thread_.joinable()) {
    RethrowFailure();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return written_ >= ticket; });
  RethrowFailure();
}

void OutputWriter::Drain() {
  if (!thread_.joinable()) WriteStaged();
  WaitFor(issued_);
}

void OutputWriter::Finish() {
  if (!thread_.joinable()) WriteStaged();
  // The thread writes every queued piece before it ends: joining it is the wait, with no wake-up
  // of this thread in between.
  Join();
  RethrowFailure();
}

void OutputWriter::Stop() noexcept {
  try {
    WriteStaged();
  } catch (...) {
    // The error being handled is the one to report.
  }
  Join();
}

// False when no thread can be had; the caller then goes on writing inline.
bool OutputWriter::StartThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
    quit_ = false;
  }
  try {
    thread_ = std::thread([this] { WriterLoop(); });
  } catch (const std::system_error&) {
    inlineLeft_ = std::numeric_limits<int64_t>::max();
    return false;
  }
  return true;
}

void OutputWriter::WriterLoop() {
  for (;;) {
    Piece piece{};
    bool failed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return quit_ || !queued_.empty(); });
      if (queued_.empty()) return;
      piece = queued_.front();
      queued_.pop_front();
      failed = failure_ != nullptr;
    }
    std::exception_ptr failure;
    if (!failed) {
      try {
        Put(piece.bytes, piece.count);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure) failure_ = failure;
      written_ = piece.ticket;
    }
    changed_.notify_all();
  }
}

// Ends the thread once every queued piece has been written (or skipped after a failure).
void OutputWriter::Join() noexcept {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void OutputWriter::RethrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace twk
