#include "patch/vcdiff/OutputWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "io/Exception.h"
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

void OutputWriter::Begin(FileStream* target) {
  Stop();
  target_ = target;
  inlineLeft_ = kInlineBytes;
  stagedUsed_ = 0;
  failure_ = nullptr;
}

void OutputWriter::WriteStaged() {
  const int64_t count = stagedUsed_;
  stagedUsed_ = 0;
  if (count > 0) WriteFully(*target_, staged_.get(), count);
}

void OutputWriter::Write(const uint8_t* bytes, int64_t count) {
  if (!thread_.joinable()) {
    if (count <= inlineLeft_) {
      inlineLeft_ -= count;
      if (count < kStageSize) {
        if (!staged_) staged_.reset(new uint8_t[kStageSize]);
        if (count > kStageSize - stagedUsed_) WriteStaged();
        std::memcpy(staged_.get() + stagedUsed_, bytes, static_cast<size_t>(count));
        stagedUsed_ += count;
        return;
      }
      WriteStaged();
      WriteFully(*target_, bytes, count);
      return;
    }
    // What is staged goes before what follows, whoever writes that.
    WriteStaged();
    if (!StartThread()) {
      WriteFully(*target_, bytes, count);
      return;
    }
  }
  while (count > 0) {
    if (filling_ == nullptr) filling_ = TakeFree();
    int64_t piece = std::min(count, kBlockSize - filling_->used);
    std::memcpy(filling_->bytes.get() + filling_->used, bytes, static_cast<size_t>(piece));
    filling_->used += piece;
    bytes += piece;
    count -= piece;
    if (filling_->used == kBlockSize) HandOff();
  }
}

void OutputWriter::Drain() {
  if (!thread_.joinable()) {
    WriteStaged();
    return;
  }
  if (filling_ != nullptr) HandOff();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
  RethrowFailure();
}

void OutputWriter::Finish() {
  Drain();
  Join();
}

void OutputWriter::Stop() noexcept {
  if (!thread_.joinable()) {
    try {
      WriteStaged();
    } catch (...) {
      // The error being handled is the one to report.
    }
    return;
  }
  if (filling_ != nullptr) HandOff();
  Join();
}

// False when no thread can be had; the caller then goes on writing inline.
bool OutputWriter::StartThread() {
  try {
    while (blocks_.size() < kBlocks) {
      auto block = std::make_unique<Block>();
      block->bytes.reset(new uint8_t[kBlockSize]);
      blocks_.push_back(std::move(block));
    }
  } catch (const std::bad_alloc&) {
    throw Exception("VcdiffDecoder: Not enough memory for the output blocks of " + std::to_string(kBlocks * kBlockSize) +
                    " bytes");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.clear();
    queued_.clear();
    for (auto& block : blocks_) {
      block->used = 0;
      free_.push_back(block.get());
    }
    busy_ = false;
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

OutputWriter::Block* OutputWriter::TakeFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty() || failure_; });
  RethrowFailure();
  Block* block = free_.back();
  free_.pop_back();
  return block;
}

void OutputWriter::HandOff() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(filling_);
  }
  filling_ = nullptr;
  changed_.notify_all();
}

void OutputWriter::WriterLoop() {
  for (;;) {
    Block* block = nullptr;
    bool failed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return quit_ || !queued_.empty(); });
      if (queued_.empty()) return;
      block = queued_.front();
      queued_.pop_front();
      busy_ = true;
      failed = failure_ != nullptr;
    }
    std::exception_ptr failure;
    if (!failed) {
      try {
        WriteFully(*target_, block->bytes.get(), block->used);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failure) failure_ = failure;
      block->used = 0;
      free_.push_back(block);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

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
