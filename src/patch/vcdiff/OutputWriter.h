#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace twk {

class FileStream;

// Writes the decoder's output behind it: bytes are copied into one of a few reusable blocks, and
// each full block goes through a bounded queue to a thread of its own that writes it to the
// target, so that moving the output into the target overlaps with decoding. The first
// kInlineBytes of each decode are written on the caller's thread, so small outputs start no thread
// and take no blocks; small writes among them are gathered in kStageSize bytes first, so that a
// delta of many tiny windows costs a write per 64 KiB, not one per window.
//
// The caller owns the target and must not touch it between Begin and the matching Finish or Stop
// except after Drain, which leaves no write outstanding until the next Write. A write that fails on
// the writer thread is rethrown, as the same exception, by a later Write, Drain or Finish; blocks
// after it are not written.
//
// All calls come from one thread (the decoding one). Memory: kBlocks blocks of kBlockSize bytes,
// taken when the thread first starts and kept for later decodes.
class OutputWriter {
 public:
  static constexpr int kBlocks = 4;
  static constexpr int64_t kBlockSize = int64_t{1} << 20;
  static constexpr int64_t kInlineBytes = kBlockSize;
  static constexpr int64_t kStageSize = int64_t{64} << 10;

  OutputWriter();
  // Stops the thread, as Stop does, when a decode left it running.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Starts writing to target (not owned), which must outlive Finish or Stop.
  void Begin(FileStream* target);
  void Write(const uint8_t* bytes, int64_t count);
  // Returns once every byte given to Write is in the target.
  void Drain();
  // Drains and ends the thread.
  void Finish();
  // For a decode that failed: writes what was already given, unless a write failed, and ends the
  // thread. Never throws; a failed write is dropped in favour of the error being handled.
  void Stop() noexcept;

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int64_t used = 0;
  };

  bool StartThread();
  Block* TakeFree();
  void HandOff();
  void WriterLoop();
  void Join() noexcept;
  void RethrowFailure();
  void WriteStaged();

  FileStream* target_ = nullptr;
  int64_t inlineLeft_ = 0;
  // Inline bytes not yet written; taken on the first small write and kept for later decodes.
  std::unique_ptr<uint8_t[]> staged_;
  int64_t stagedUsed_ = 0;
  // The block being filled; null until the first byte or after it was handed off.
  Block* filling_ = nullptr;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: blocks waiting to be written (the one being written is busy_) and blocks
  // free for the caller to fill.
  std::deque<Block*> queued_;
  std::vector<Block*> free_;
  bool busy_ = false;
  bool quit_ = false;
  std::exception_ptr failure_;
};

}  // namespace twk
