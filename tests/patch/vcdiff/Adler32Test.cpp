// Every form of the Adler-32 this processor runs (and UpdateAdler32, which takes the best of them)
// against the definition, byte by byte with the modulo after each byte:
// lengths around the 32-byte blocks and the 5552-byte runs after which the sums are reduced, every
// alignment of a block, bytes of 0xFF (the largest sums, where a run one byte too long overflows),
// and checksums continued piece by piece as the decoder takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "patch/vcdiff/Adler32.h"

namespace twk {
namespace {

uint32_t PlainAdler32(uint32_t adler, const uint8_t* bytes, int64_t length) {
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  for (int64_t i = 0; i < length; ++i) {
    a = (a + bytes[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::vector<uint8_t> Bytes(size_t size, bool allOnes) {
  std::vector<uint8_t> bytes(size, 0xFF);
  if (!allOnes) {
    std::mt19937 random(1950);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  }
  return bytes;
}

TEST(Adler32Test, MatchesTheDefinitionForEveryLengthAndAlignment) {
  const int64_t lengths[] = {0,    1,    15,   16,   31,   32,    33,    63,     64,    65,
                             5520, 5536, 5551, 5552, 5553, 5583,  5584,  11104,  11105, 100003};
  for (bool allOnes : {true, false}) {
    const std::vector<uint8_t> bytes = Bytes(100003 + 32, allOnes);
    // The sums as large as they can be, and as small.
    for (uint32_t start : {1u, 0xFFF0FFF0u}) {
      for (int64_t length : lengths) {
        for (size_t offset = 0; offset < 32; ++offset) {
          const uint32_t expected = PlainAdler32(start, bytes.data() + offset, length);
          const auto where = [&] {
            return "length " + std::to_string(length) + ", offset " + std::to_string(offset) + ", start " +
                   std::to_string(start) + ", 0xFF: " + std::to_string(allOnes);
          };
          ASSERT_EQ(UpdateAdler32(start, bytes.data() + offset, length), expected) << where();
          for (const Adler32Form& form : Adler32Forms()) {
            ASSERT_EQ(form.update(start, bytes.data() + offset, length), expected) << form.name << ", " << where();
          }
        }
      }
    }
  }
}

TEST(Adler32Test, ContinuesAcrossPieces) {
  const std::vector<uint8_t> bytes = Bytes(300000, false);
  const uint32_t whole = PlainAdler32(1, bytes.data(), static_cast<int64_t>(bytes.size()));
  for (int64_t piece : {int64_t{1}, int64_t{31}, int64_t{4097}, int64_t{5552}, int64_t{262144}}) {
    for (const Adler32Form& form : Adler32Forms()) {
      uint32_t adler = 1;
      for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += piece) {
        adler = form.update(adler, bytes.data() + at, std::min(piece, static_cast<int64_t>(bytes.size()) - at));
      }
      EXPECT_EQ(adler, whole) << form.name << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace twk
