/*
 * Feeds small streams to the checked read helpers and compares the bytes delivered, the position
 * left behind or the exact text of the exception. A read that runs out of data must throw, and its
 * message ends with the stream's name and total length, so memory streams show an empty name where
 * a file shows its own. The last test swaps in a stream that delivers less than asked, to tell a
 * short read from the end.
 */
#include "io/CheckedRead.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"

namespace twk {
namespace {

// Each byte carries seven bits, highest group first, and a set top bit announces another byte. So
// 0x81 0x00 is (1 << 7) + 0 = 128. A fifth byte that still announces another is invalid, while
// running out of bytes earlier is an end-of-stream failure.
TEST(CheckedReadTest, SevenBitIntegers) {
  struct Case {
    std::vector<unsigned char> bytes;
    uint32_t value;
    const char* failure;  // the start of the message, or nullptr
  };
  const Case cases[] = {
      {{0x00}, 0, nullptr},
      {{0x7F}, 127, nullptr},
      {{0x81, 0x00}, 128, nullptr},
      {{0xBA, 0xEF, 0x9A, 0x15}, 123456789, nullptr},
      {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, nullptr},
      // A fifth group shifts the top bits out of the 32-bit value.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, nullptr},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, 0, "ReadBigEndian7BitEncodedInt: Invalid 7-bit encoded integer in stream. File: "},
      {{0x80}, 0, "ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File: "},
      {{}, 0, "ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File: "},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = c.bytes;
    MemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (c.failure == nullptr) {
      EXPECT_EQ(ReadBigEndian7BitEncodedInt(stream), c.value);
      continue;
    }
    try {
      ReadBigEndian7BitEncodedInt(stream);
      ADD_FAILURE() << "no exception for " << bytes.size() << " bytes";
    } catch (const Exception& e) {
      // The memory stream's name is empty, so two spaces stand before "Size:". The size is the
      // whole stream's, not what was left.
      EXPECT_EQ(e.Message(), std::string(c.failure) + " Size: " + std::to_string(bytes.size()));
    }
  }
}

TEST(CheckedReadTest, ShortReadsNameTheStream) {
  unsigned char bytes[3] = {1, 2, 3};
  MemoryStream memory(bytes, 3);
  unsigned char out[4] = {};
  try {
    CheckedReadBytes(out, memory, 4);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CheckedReadBytes: End of stream reached with bytes left to read. File:  Size: 3");
    EXPECT_EQ(e.Kind(), ErrorKind::General);
  }
  // Rewinds so the counts of 0 and -1 are tried with bytes available: they return the destination
  // and leave the position at 0.
  memory.Seek(0, SeekOrigin::Begin);
  EXPECT_EQ(CheckedReadBytes(out, memory, 0), out);
  EXPECT_EQ(CheckedReadBytes(out, memory, -1), out);
  EXPECT_EQ(memory.GetPosition(), 0);
  CheckedReadBytes(out, memory, 2);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(CheckedReadByte(memory), 3);

  // On a file the message ends with the file's name and length.
  test::TempDir dir;
  test::WriteFileBytes(dir.File("x.bin"), std::string(10, 'x'));
  FileStream file(test::DiskFiles());
  file.OpenRead(dir.File("x.bin"));
  // At the end even one byte is too many. The message carries the bare file name, without its
  // folder.
  file.Seek(0, SeekOrigin::End);
  try {
    CheckedReadByte(file);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CheckedReadByte: Expected to be able to read a byte. File: x.bin Size: 10");
  }
}

TEST(CheckedReadTest, ReadBytesGathersShortReads) {
  // A stream that hands out one byte per Read, as a pipe might.
  class Trickle final : public MemoryStream {
   public:
    using MemoryStream::MemoryStream;
    // A request for nothing still gets nothing; any larger one gets a single byte, so reading five
    // takes five calls.
    int32_t Read(void* destination, int32_t count) override {
      return MemoryStream::Read(destination, count > 0 ? 1 : 0);
    }
  };
  unsigned char bytes[5] = {1, 2, 3, 4, 5};
  Trickle stream(bytes, 5);
  unsigned char out[5] = {};
  CheckedReadBytes(out, stream, 5);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 5), std::vector<unsigned char>(bytes, bytes + 5));
}

}  // namespace
}  // namespace twk
