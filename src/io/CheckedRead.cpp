/*
 * Wraps a stream's reads so that callers need not test for the end themselves: a shortfall goes to
 * Fail, which throws with the stream's file name and length.
 */
#include "io/CheckedRead.h"

#include <string>

#include "base/Exception.h"
#include "io/FileStream.h"
#include "io/Path.h"

namespace twk {
namespace {

[[noreturn]] void Fail(const char* what, FileStream& stream) {
  throw Exception(std::string(what) + FileNameOf(stream.GetName()) + " Size: " + std::to_string(stream.GetLength()));
}

}  // namespace

void* CheckedReadBytes(void* destination, FileStream& stream, int32_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  int32_t done = 0;
  // One Read may deliver fewer bytes than asked, so the loop continues where the last one stopped.
  // When the stream ends first, destination may already be partly filled.
  while (done < count) {
    int32_t n = stream.Read(out + done, count - done);
    if (n <= 0) Fail("CheckedReadBytes: End of stream reached with bytes left to read. File: ", stream);
    done += n;
  }
  return destination;
}

int CheckedReadByte(FileStream& stream) {
  int b = stream.ReadByte();
  if (b < 0) Fail("CheckedReadByte: Expected to be able to read a byte. File: ", stream);
  return b;
}

uint32_t ReadBigEndian7BitEncodedInt(FileStream& stream) {
  uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    int b = stream.ReadByte();
    if (b < 0) Fail("ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File: ", stream);
    // The bytes 0x81 0x00 give 1, then (1 << 7) + 0 = 128; the clear high bit of the second byte
    // ends the number.
    value = (value << 7) + static_cast<uint32_t>(b & 0x7F);
    if ((b & 0x80) == 0) return value;
  }
  // Reached when the fifth byte still has its high bit set.
  Fail("ReadBigEndian7BitEncodedInt: Invalid 7-bit encoded integer in stream. File: ", stream);
}

}  // namespace twk
