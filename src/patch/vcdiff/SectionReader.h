#pragma once

#include <cstdint>

#include "patch/vcdiff/Varint.h"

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

  // The variable-length integer of RFC 3284 section 2, below 2^63 (see Varint.h).
  int64_t ReadVarint() {
    uint64_t value = 0;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
      if (next_ == end_) FailVarintEnd();
      const uint8_t b = *next_++;
      if (!AppendVarintDigit(value, b)) break;
      if ((b & 0x80) == 0) return static_cast<int64_t>(value);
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
