/*
 * Checks a stream over a caller's fixed buffer, which it reads and writes in place and never
 * grows. Seeks are clamped to the range from 0 to the length, and reads past the end return less
 * or nothing, but a write that can store no byte throws. Replacing the buffer or closing the
 * stream discards the old position. Several checks depend on the position left by the ones before
 * them.
 */
#include "io/MemoryStream.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/Exception.h"

namespace twk {
namespace {

// Takes the write as a callable so that Write and WriteByte share one check of message and kind.
void ExpectWriteFails(const std::function<void()>& write) {
  try {
    write();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to write data to stream.");
    EXPECT_EQ(e.Kind(), ErrorKind::General);
  }
}

TEST(MemoryStreamTest, WithoutBufferReadsNothingAndCannotWrite) {
  MemoryStream stream;
  char byte = 0;
  EXPECT_EQ(stream.ReadByte(), -1);
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  // With a length of 0 each seek is clamped to 0, so the requested 5 is not reached.
  EXPECT_EQ(stream.Seek(5, SeekOrigin::Begin), 0);
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_EQ(stream.GetLength(), 0);
  EXPECT_EQ(stream.GetName(), "");
  ExpectWriteFails([&] { stream.Write(&byte, 1); });
  ExpectWriteFails([&] { stream.WriteByte(1); });
  // A null buffer counts as empty whatever size is given with it.
  stream.SetBuffer(nullptr, 10);
  EXPECT_EQ(stream.GetLength(), 0);
}

TEST(MemoryStreamTest, ReadsAndSeeksWithinItsBytes) {
  unsigned char bytes[] = {10, 20, 30, 40, 50};
  MemoryStream stream(bytes, 5);
  // Opening does nothing to a memory stream.
  stream.Create("x");
  stream.OpenRead("x");
  stream.OpenWrite("x");
  EXPECT_EQ(stream.GetName(), "");
  EXPECT_EQ(stream.GetLength(), 5);
  EXPECT_EQ(stream.ReadByte(), 10);
  unsigned char out[8] = {};
  EXPECT_EQ(stream.Read(out, 3), 3);
  EXPECT_EQ(out[2], 40);
  EXPECT_EQ(stream.Read(out, 8), 1);  // only what is left
  EXPECT_EQ(stream.Read(out, 8), 0);
  EXPECT_EQ(stream.ReadByte(), -1);
  EXPECT_EQ(stream.Read(nullptr, 1), 0);

  struct SeekCase {
    int64_t offset;
    SeekOrigin origin;
    int64_t expected;
  };
  // The rows run in order on one stream, and those from the current position build on the row
  // before: 2 + 1 = 3, and later 5 - 99 is clamped to 0. The INT64 extremes must be clamped too,
  // although adding 5 to INT64_MAX would overflow.
  const SeekCase seeks[] = {
      {2, SeekOrigin::Begin, 2},   {1, SeekOrigin::Current, 3},  {-1, SeekOrigin::End, 4},
      {99, SeekOrigin::Begin, 5},  {-99, SeekOrigin::Current, 0}, {INT64_MAX, SeekOrigin::End, 5},
      {INT64_MIN, SeekOrigin::End, 0},
  };
  for (const SeekCase& c : seeks) {
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset;
    EXPECT_EQ(stream.GetPosition(), c.expected);
  }
  stream.Seek(3, SeekOrigin::Begin);
  // The return value 0 is not the position here, which stays at 3.
  EXPECT_EQ(stream.Seek(1, static_cast<SeekOrigin>(7)), 0);
  EXPECT_EQ(stream.GetPosition(), 3);  // an unknown origin changes nothing
  EXPECT_EQ(stream.ReadByte(), 40);
}

TEST(MemoryStreamTest, WritesAreCutAtTheEndAndThenFail) {
  unsigned char bytes[4] = {};
  const unsigned char source[6] = {1, 2, 3, 4, 5, 6};
  MemoryStream stream(bytes, 4);
  // A write of zero bytes throws even though the buffer has room.
  ExpectWriteFails([&] { stream.Write(source, 0); });
  // Six bytes are offered and four fit, so the count returned is 4; with the buffer full, the next
  // write throws.
  EXPECT_EQ(stream.Write(source, 6), 4);
  EXPECT_EQ(bytes[3], 4);
  ExpectWriteFails([&] { stream.Write(source, 1); });
  ExpectWriteFails([&] { stream.WriteByte(9); });
  stream.Seek(1, SeekOrigin::Begin);
  stream.WriteByte(0x1FF);  // the low 8 bits
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(stream.GetPosition(), 2);
  // Two bytes are still free at position 2, so it is the null source that makes this fail.
  ExpectWriteFails([&] { stream.Write(nullptr, 1); });
}

TEST(MemoryStreamTest, CloseAndSetBufferStartAfresh) {
  unsigned char a[3] = {1, 2, 3};
  unsigned char b[2] = {7, 8};
  MemoryStream stream(a, 3);
  // Moves off the start first, so that the reset to 0 by SetBuffer can be seen.
  stream.Seek(2, SeekOrigin::Begin);
  stream.SetBuffer(b, 2);
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_EQ(stream.GetLength(), 2);
  EXPECT_EQ(stream.ReadByte(), 7);
  // Current points at the next byte to be read, here the second one, and is null once the stream
  // is closed.
  EXPECT_EQ(*stream.Current(), 8);
  stream.Close();
  EXPECT_EQ(stream.GetLength(), 0);
  EXPECT_EQ(stream.Current(), nullptr);
  EXPECT_EQ(stream.ReadByte(), -1);
}

}  // namespace
}  // namespace twk
