#include "patch/vcdiff/Adler32.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// With GCC and Clang on x86-64, a second form of the block loop for processors with AVX2, chosen
// when the checksum is first taken. Not on Windows: its calling convention keeps the stack aligned
// to 16 bytes only, and GCC spills 32-byte registers there with aligned moves.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define TWK_ADLER32_AVX2 1
#include <immintrin.h>
#endif

namespace twk {
namespace {

constexpr uint32_t kBase = 65521;
// The longest run of bytes after which both sums, taken from values below kBase, still fit in 32
// bits even when every byte is 0xFF; the modulo is deferred to the end of each run.
constexpr int64_t kMaxRun = 5552;

constexpr int kBlock = 32;

#if defined(__SSE2__)

inline uint32_t Sum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Over a run of whole 32-byte blocks: a gains the bytes' sum; b gains 32 times a (as it was before
// the block) for each block, plus the bytes weighted 32 for the first down to 1 for the last. The
// byte sums come from psadbw against zero, the weighted sums from 16-bit products added in pairs
// (pmaddwd); both stay far below 2^31 within a run.
void AddBlocks(uint32_t& a, uint32_t& b, const uint8_t* bytes, int64_t blocks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
  const __m128i weights1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weights2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i sums = zero;      // the byte sums of the blocks so far
  __m128i previous = zero;  // for each block, the byte sums of the blocks before it, added up
  __m128i weighted = zero;
  for (int64_t i = 0; i < blocks; ++i, bytes += kBlock) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    previous = _mm_add_epi32(previous, sums);
    sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero)));
    const __m128i w0 = _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), weights0);
    const __m128i w1 = _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), weights1);
    const __m128i w2 = _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), weights2);
    const __m128i w3 = _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), weights3);
    weighted = _mm_add_epi32(weighted, _mm_add_epi32(_mm_add_epi32(w0, w1), _mm_add_epi32(w2, w3)));
  }
  b += static_cast<uint32_t>(blocks) * kBlock * a + kBlock * Sum32(previous) + Sum32(weighted);
  a += Sum32(sums);
}
#endif

#if defined(TWK_ADLER32_AVX2)
// The same sums as AddBlocks, a 32-byte block per step: psadbw gives the byte sums, and pmaddubsw
// the weighted pairs (at most 255 * (32 + 31), which fits its signed 16 bits), added up by pmaddwd.
__attribute__((target("avx2"))) void AddBlocksAvx2(uint32_t& a, uint32_t& b, const uint8_t* bytes, int64_t blocks) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  __m256i sums = zero;
  __m256i previous = zero;
  __m256i weighted = zero;
  for (int64_t i = 0; i < blocks; ++i, bytes += kBlock) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    previous = _mm256_add_epi32(previous, sums);
    sums = _mm256_add_epi32(sums, _mm256_sad_epu8(block, zero));
    weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(block, weights), ones));
  }
  const __m128i previous128 = _mm_add_epi32(_mm256_castsi256_si128(previous), _mm256_extracti128_si256(previous, 1));
  const __m128i weighted128 = _mm_add_epi32(_mm256_castsi256_si128(weighted), _mm256_extracti128_si256(weighted, 1));
  const __m128i sums128 = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  b += static_cast<uint32_t>(blocks) * kBlock * a + kBlock * Sum32(previous128) + Sum32(weighted128);
  a += Sum32(sums128);
}
#endif

using BlockLoop = void (*)(uint32_t& a, uint32_t& b, const uint8_t* bytes, int64_t blocks);

// Adds the bytes in runs, each ended by the modulo: whole blocks through addBlocks (none without
// one), the rest of the run byte by byte.
template <BlockLoop addBlocks>
uint32_t Update(uint32_t adler, const uint8_t* bytes, int64_t length) {
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (length > 0) {
    int64_t run = std::min(length, kMaxRun);
    length -= run;
    if constexpr (addBlocks != nullptr) {
      const int64_t blocks = run / kBlock;
      addBlocks(a, b, bytes, blocks);
      bytes += blocks * kBlock;
      run -= blocks * kBlock;
    }
    for (; run > 0; --run) {
      a += *bytes++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return (b << 16) | a;
}

std::vector<Adler32Form> Forms() {
  std::vector<Adler32Form> forms;
#if defined(TWK_ADLER32_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) forms.push_back({"AVX2", Update<AddBlocksAvx2>});
#endif
#if defined(__SSE2__)
  forms.push_back({"SSE2", Update<AddBlocks>});
#endif
  forms.push_back({"bytewise", Update<nullptr>});
  return forms;
}

}  // namespace

const std::vector<Adler32Form>& Adler32Forms() {
  static const std::vector<Adler32Form> forms = Forms();
  return forms;
}

uint32_t UpdateAdler32(uint32_t adler, const uint8_t* bytes, int64_t length) {
  static const Adler32Update best = Adler32Forms().front().update;
  return best(adler, bytes, length);
}

}  // namespace twk
