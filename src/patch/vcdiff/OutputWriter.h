#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <exception>
#include <mutex>
#include <thread>

namespace twk {

class FileStream;
class Sha256;

// Writes the decoder's output behind it, straight from the decoder's own window buffers: Write
// hands over a piece of memory, which a thread of its own writes to the target while the decoder
// goes on, so that moving the output into the target overlaps with decoding and no byte is copied
// a second time on the way. The first kInlineBytes of each decode are written on the caller's
// thread (unless Expect tells that more is coming), so small outputs start no thread; pieces among
// them smaller than kStageSize are copied and gathered first, so that a delta of many tiny windows
// costs a write per 64 KiB, not one per window (such a piece's memory is free again as soon as
// Write returns).
//
// Each piece is named by a ticket, counted up from 1; the caller keeps a piece's bytes unchanged
// and alive until WaitFor of its ticket (or a later one), Drain, Finish or Stop returned. The
// caller owns the target and must not touch it between Begin and the matching Finish or Stop
// except after Drain, which leaves no write outstanding until the next Write. A write that fails
// on the writer thread is rethrown, as the same exception, by a later Write, WaitFor, Drain or
// Finish; pieces after it are not written.
//
// All calls come from one thread (the decoding one). The writer takes no memory of its own beyond
// its queue of piece descriptions.
class OutputWriter {
 public:
  using Ticket = uint64_t;
  static constexpr int64_t kInlineBytes = int64_t{1} << 20;
  static constexpr int64_t kStageSize = int64_t{64} << 10;

  OutputWriter();
  // Stops the thread, as Stop does, when a decode left it running.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Starts writing to target (not owned), which must outlive Finish or Stop. Every byte written is
  // also fed to digest (not owned; null for none), in order and by whichever thread writes it, so
  // that the target's SHA-256 is known without reading it back; read it after Finish or Stop.
  void Begin(FileStream* target, Sha256* digest = nullptr);
  // Tells that at least count more bytes are coming. When they do not fit in what is still written
  // on the caller's thread, the writer thread takes them all, from their first piece on.
  void Expect(int64_t count);
  // Writes count bytes, now or behind the caller; returns the piece's ticket.
  Ticket Write(const uint8_t* bytes, int64_t count);
  // Returns once every piece up to ticket is in the target, so that its memory may change.
  void WaitFor(Ticket ticket);
  // Returns once every byte given to Write is in the target.
  void Drain();
  // Returns once every byte given to Write is in the target, and ends the thread.
  void Finish();
  // For a decode that failed: writes what was already given, unless a write failed, and ends the
  // thread. Never throws; a failed write is dropped in favour of the error being handled.
  void Stop() noexcept;

 private:
  struct Piece {
    const uint8_t* bytes;
    int64_t count;
    Ticket ticket;
  };

  bool StartThread();
  void WriterLoop();
  void Join() noexcept;
  void RethrowFailure();
  void WriteStaged();
  void Put(const uint8_t* bytes, int64_t count);

  FileStream* target_ = nullptr;
  Sha256* digest_ = nullptr;
  int64_t inlineLeft_ = 0;
  // Small inline pieces not yet written; taken on the first one and kept for later decodes.
  std::unique_ptr<uint8_t[]> staged_;
  int64_t stagedUsed_ = 0;
  Ticket issued_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: pieces waiting to be written, the ticket of the last piece written (or
  // skipped after a failure), and whether the thread is to end once the queue is empty.
  std::deque<Piece> queued_;
  Ticket written_ = 0;
  bool quit_ = false;
  std::exception_ptr failure_;
};

}  // namespace twk
