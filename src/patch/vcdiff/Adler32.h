#pragma once

#include <cstdint>
#include <vector>

namespace twk {

// Continues the Adler-32 (RFC 1950) of a stream with length more bytes; the checksum of nothing is
// 1, so UpdateAdler32(1, bytes, n) is the checksum of those n bytes, and a checksum may be taken
// piece by piece. On x86-64 it is computed 32 bytes at a time, with AVX2 where the processor has it
// and SSE2 (which every such processor has) otherwise; elsewhere byte by byte. Safe to call from
// any thread.
uint32_t UpdateAdler32(uint32_t adler, const uint8_t* bytes, int64_t length);

using Adler32Update = uint32_t (*)(uint32_t adler, const uint8_t* bytes, int64_t length);
struct Adler32Form {
  const char* name;
  Adler32Update update;
};
// Every form this processor can run, the one UpdateAdler32 uses first; all give the same sums.
const std::vector<Adler32Form>& Adler32Forms();

}  // namespace twk
