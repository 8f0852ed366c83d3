#pragma once

#include <cstdint>

namespace twk {

// Reads the in-memory instructions and addresses sections of a window. Running out fails with
// the same messages as the checked reads of a nameless memory stream of the section's size.
class SectionReader {
 public:
  void Reset(const uint8_t* bytes, int64_t length) {
    next_ = bytes;
    end_ = bytes + length;
    length_ = length;
  }

  bool AtEnd() const { return next_ == end_; }
  int64_t Left() const { return end_ - next_; }

  uint8_t ReadByte() {
    if (next_ == end_) FailByte();
    return *next_++;
  }

  // The variable-length integer of RFC 3284 section 2, accumulated in 32 bits, at most 5 bytes.
  uint32_t ReadVarint() {
    uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
      if (next_ == end_) FailVarintEnd();
      uint8_t b = *next_++;
      value = (value << 7) + (b & 0x7Fu);
      if ((b & 0x80) == 0) return value;
    }
    FailVarintInvalid();
  }

 private:
  [[noreturn]] void FailByte() const;
  [[noreturn]] void FailVarintEnd() const;
  [[noreturn]] void FailVarintInvalid() const;

  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t length_ = 0;
};

}  // namespace twk
