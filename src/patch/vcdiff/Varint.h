#pragma once

#include <cstdint>
#include <limits>

namespace twk {

// The variable-length integers of RFC 3284 section 2: 7 bits a byte, most significant first, the
// high bit set on every byte but the last. The format bounds neither their length nor their value;
// the decoder takes any value below 2^63 (sizes and positions far beyond any real file) written in
// at most 10 bytes, which is all that an encoder with 64-bit positions writes, and refuses the rest.
constexpr uint64_t kMaxVarint = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr int kMaxVarintBytes = 10;

// Appends the low 7 bits of b to value; false when the result would pass kMaxVarint.
inline bool AppendVarintDigit(uint64_t& value, unsigned b) {
  if (value > (kMaxVarint >> 7)) return false;
  value = (value << 7) | (b & 0x7Fu);
  return true;
}

}  // namespace twk
