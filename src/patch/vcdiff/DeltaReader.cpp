/*
 * Serves bytes, varints and bulk reads from one block buffer, with next_ and end_ marking its
 * unread part. Refill replaces the block once that part is used up, so the source usually stands
 * ahead of position_, which counts just the bytes handed out or skipped. Reset must come before
 * any read.
 */
#include "patch/vcdiff/DeltaReader.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"
#include "io/Path.h"
#include "io/SequentialStream.h"
#include "patch/vcdiff/Varint.h"

namespace twk {

DeltaReader::DeltaReader() = default;
DeltaReader::~DeltaReader() = default;

void DeltaReader::Reset(SequentialSource* source) {
  source_ = source;
  // Equal pointers mean an empty buffer, so bytes left from an earlier source are dropped and the
  // first read refills.
  next_ = end_ = nullptr;
  position_ = 0;
  size_ = source->Size();
}

std::string DeltaReader::Name() const { return source_ != nullptr ? source_->Name() : std::string(); }

bool DeltaReader::Refill() {
  if (!block_) block_.reset(new uint8_t[kBlockSize]);
  // Overwrites the block, so callers must have used up every buffered byte first.
  const uint64_t n = source_->Read(block_.get(), kBlockSize);
  next_ = block_.get();
  end_ = next_ + n;
  return n > 0;
}

void DeltaReader::Fail(const char* what) const {
  throw Exception(std::string(what) + FileNameOf(Name()) + " Size: " +
                  (size_ >= 0 ? std::to_string(size_) : std::string("unknown")));
}

int DeltaReader::CheckedReadByte() {
  const int b = ReadByte();
  if (b < 0) Fail("CheckedReadByte: Expected to be able to read a byte. File: ");
  return b;
}

int64_t DeltaReader::ReadVarint() {
  uint64_t value = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    const int b = ReadByte();
    if (b < 0) Fail("ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File: ");
    if (!AppendVarintDigit(value, static_cast<unsigned>(b))) break;
    if ((b & 0x80) == 0) return static_cast<int64_t>(value);
  }
  // Reached when a digit is refused or when the last permitted byte still has its continuation bit
  // set.
  Fail("ReadBigEndian7BitEncodedInt: Invalid 7-bit encoded integer in stream. File: ");
}

void DeltaReader::ReadBytes(uint8_t* destination, int64_t count) {
  const int64_t buffered = std::min<int64_t>(count, end_ - next_);
  // Before the first refill next_ is null, which memcpy must not be given even for zero bytes.
  if (buffered > 0) std::memcpy(destination, next_, static_cast<size_t>(buffered));
  next_ += buffered;
  position_ += buffered;
  destination += buffered;
  count -= buffered;
  // What the buffer does not hold is read in place, unless it is short enough to be worth
  // buffering the next block anyway.
  while (count >= kBlockSize) {
    // The buffer is empty here, so reading past it keeps the bytes in order. The source may return
    // less than asked; a remainder below kBlockSize goes through the buffer.
    const uint64_t n = source_->Read(destination, static_cast<uint64_t>(count));
    if (n == 0) Fail("CheckedReadBytes: End of stream reached with bytes left to read. File: ");
    destination += n;
    position_ += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
  }
  while (count > 0) {
    if (next_ == end_ && !Refill()) Fail("CheckedReadBytes: End of stream reached with bytes left to read. File: ");
    const int64_t piece = std::min<int64_t>(count, end_ - next_);
    std::memcpy(destination, next_, static_cast<size_t>(piece));
    next_ += piece;
    position_ += piece;
    destination += piece;
    count -= piece;
  }
}

// When the delta ends early, position_ has still moved past the bytes that were there.
bool DeltaReader::Skip(int64_t count) {
  while (count > 0) {
    if (next_ == end_ && !Refill()) return false;
    const int64_t piece = std::min<int64_t>(count, end_ - next_);
    next_ += piece;
    position_ += piece;
    count -= piece;
  }
  return true;
}

}  // namespace twk
