#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace twk {

class SequentialSource;

// Reads a delta front to back from a sequential source, through a buffer of its own, so that the
// window headers and varints read a byte at a time cost one read of the source per block; long
// reads (the sections of a window) go straight from the source into their destination. Running
// out fails with the messages of the checked reads of a stream, naming the source and its size
// ("unknown" when the source does not know it). The source is not owned and must outlive the
// reader. One thread at a time.
class DeltaReader {
 public:
  static constexpr int64_t kBlockSize = int64_t{64} << 10;

  DeltaReader();
  ~DeltaReader();
  DeltaReader(const DeltaReader&) = delete;
  DeltaReader& operator=(const DeltaReader&) = delete;

  // Starts reading source from its first byte; the buffer is kept from one source to the next.
  void Reset(SequentialSource* source);

  // The next byte as 0..255, or -1 at the end.
  int ReadByte() {
    if (next_ == end_ && !Refill()) return -1;
    ++position_;
    return *next_++;
  }
  int CheckedReadByte();
  // The variable-length integer of RFC 3284 section 2. The format sets no limit; this reader takes
  // any value below 2^63 (at most 10 bytes, so that every 64-bit encoder's output reads) and
  // refuses a longer or larger one, so the result is never negative.
  int64_t ReadVarint();
  // Exactly count bytes.
  void ReadBytes(uint8_t* destination, int64_t count);
  // Passes over count bytes; false when the delta ends first.
  bool Skip(int64_t count);

  // Bytes read so far.
  int64_t Position() const { return position_; }
  // The delta's length, or -1 when the source knows it only at its end.
  int64_t Size() const { return size_; }
  // What is left when the length is known; the caller checks Size() first.
  int64_t Left() const { return size_ - position_; }
  std::string Name() const;

 private:
  bool Refill();
  [[noreturn]] void Fail(const char* what) const;

  SequentialSource* source_ = nullptr;
  std::unique_ptr<uint8_t[]> block_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t position_ = 0;
  int64_t size_ = -1;
};

}  // namespace twk
