#pragma once

#include <cstdint>

namespace twk {

class FileStream;

// Reads that turn a short read into an Exception naming the stream ("... File: x.bin Size: 10").

// Reads exactly count bytes into destination and returns it; a count of 0 or less reads nothing.
void* CheckedReadBytes(void* destination, FileStream& stream, int32_t count);

// One byte as 0..255.
int CheckedReadByte(FileStream& stream);

// The variable-length integer of RFC 3284 section 2: 7 bits a byte, most significant first, the
// high bit set on every byte but the last; accumulated in 32 bits, at most 5 bytes.
uint32_t ReadBigEndian7BitEncodedInt(FileStream& stream);

}  // namespace twk
