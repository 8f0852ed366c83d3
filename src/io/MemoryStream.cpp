#include "io/MemoryStream.h"

#include <algorithm>
#include <cstring>

#include "base/Exception.h"

namespace twk {

// The opens ignore the path and leave an attached buffer and its position untouched.
void MemoryStream::Create(const std::string&) {}
void MemoryStream::OpenRead(const std::string&) {}
void MemoryStream::OpenWrite(const std::string&) {}

void MemoryStream::Close() {
  bytes_ = nullptr;
  position_ = 0;
  size_ = 0;
}

void MemoryStream::SetBuffer(void* bytes, int32_t size) {
  Close();
  if (bytes == nullptr) return;
  bytes_ = static_cast<unsigned char*>(bytes);
  // A negative size counts as 0: the stream is attached but empty.
  size_ = std::max<int32_t>(size, 0);
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  if (bytes_ == nullptr) return 0;
  // With size 10 and position 4, a seek from Current by 3 gives 7, by -6 gives 0 and by 20 gives
  // 10.
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin: base = 0; break;
    case SeekOrigin::Current: base = position_; break;
    case SeekOrigin::End: base = size_; break;
    default: return 0;
  }
  // Clamp before adding so that no offset can overflow.
  if (offset < -base) position_ = 0;
  else if (offset > size_ - base) position_ = size_;
  else position_ = base + offset;
  return position_;
}

int MemoryStream::ReadByte() {
  if (bytes_ == nullptr || position_ >= size_) return -1;
  return bytes_[position_++];
}

int32_t MemoryStream::Read(void* destination, int32_t count) {
  if (bytes_ == nullptr || destination == nullptr || count <= 0) return 0;
  int64_t n = std::min<int64_t>(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(destination, bytes_ + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t MemoryStream::Write(const void* source, int32_t count) {
  // A write that fits only partly succeeds: at position 8 of 10, a count of 5 stores 2 bytes and
  // returns 2, and the next write throws. A count of 0 throws too, where FileStream returns 0.
  int64_t n = (bytes_ == nullptr || source == nullptr || count <= 0) ? 0 : std::min<int64_t>(count, size_ - position_);
  if (n <= 0) throw Exception("Failed to write data to stream.");
  std::memcpy(bytes_ + position_, source, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

void MemoryStream::WriteByte(int value) {
  if (bytes_ == nullptr || position_ >= size_) throw Exception("Failed to write data to stream.");
  bytes_[position_++] = static_cast<unsigned char>(value & 0xFF);
}

}  // namespace twk
