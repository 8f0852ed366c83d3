/*
 * Serves small reads and nearby seeks from one block in memory and calls the wrapped stream only
 * when the block cannot answer. Each path that touches that stream updates blockStart_ and fill_
 * together, because the position is computed from them.
 */
#include "io/BufferedReadStream.h"

#include <algorithm>
#include <cstring>

namespace twk {

BufferedReadStream::BufferedReadStream(FileStream& stream)
    : stream_(stream), block_(new uint8_t[kBlockSize]), blockStart_(stream.GetPosition()) {}

BufferedReadStream::~BufferedReadStream() = default;

int64_t BufferedReadStream::GetLength() {
  if (length_ < 0) length_ = stream_.GetLength();
  return length_;
}

// Call only when the block is used up, since unread bytes would be dropped. At the end of the
// stream the block is left empty at the position reached, so GetPosition stays right.
bool BufferedReadStream::Refill() {
  blockStart_ += fill_;
  cursor_ = 0;
  fill_ = 0;
  int32_t n = stream_.Read(block_.get(), kBlockSize);
  if (n <= 0) return false;
  fill_ = n;
  return true;
}

int BufferedReadStream::ReadByte() {
  if (cursor_ == fill_ && !Refill()) return -1;
  return block_[cursor_++];
}

int32_t BufferedReadStream::Read(void* destination, int32_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  int32_t done = std::min(count, fill_ - cursor_);
  std::memcpy(out, block_.get() + cursor_, static_cast<size_t>(done));
  cursor_ += done;
  if (done == count) return done;
  if (count - done >= kBlockSize) {
    // Straight to the destination; the block is empty and starts after what was read.
    int32_t n = stream_.Read(out + done, count - done);
    blockStart_ += fill_ + std::max(n, 0);
    fill_ = 0;
    cursor_ = 0;
    return done + std::max(n, 0);
  }
  // Refills once only, so the result may be short of count before the end of the stream.
  if (!Refill()) return done;
  int32_t more = std::min(count - done, fill_);
  std::memcpy(out + done, block_.get(), static_cast<size_t>(more));
  cursor_ = more;
  return done + more;
}

int64_t BufferedReadStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = GetPosition(); break;
    case SeekOrigin::End: base = GetLength(); break;
  }
  // Within the block: no call on the stream. Compared by subtraction so that no offset overflows.
  if (offset >= blockStart_ - base && offset - (blockStart_ - base) <= fill_) {
    // With blockStart_ 1000 and fill_ 500, a seek to 1500 still lands here: the cursor stands at
    // the block's end and the next read refills.
    cursor_ = static_cast<int32_t>(base + offset - blockStart_);
    return GetPosition();
  }
  int64_t at = stream_.Seek(base + offset, SeekOrigin::Begin);
  blockStart_ = at;
  fill_ = 0;
  cursor_ = 0;
  return at;
}

}  // namespace twk
