#include "io/BufferedReadStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/CountingStream.h"
#include "io/CheckedRead.h"
#include "io/MemoryStream.h"

namespace twk {
namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Every way of reading gives the bytes at the position it reports, across block edges, after
// seeks inside and outside the block and at the end.
TEST(BufferedReadStreamTest, ReadsWhatTheStreamHoldsWhereverItIsRead) {
  constexpr int32_t kBlock = BufferedReadStream::kBlockSize;
  std::string data = Pattern(3 * kBlock + 123);
  MemoryStream inner(data.data(), static_cast<int32_t>(data.size()));
  BufferedReadStream stream(inner);
  EXPECT_EQ(stream.GetLength(), static_cast<int64_t>(data.size()));

  auto expectAt = [&](int64_t position, int32_t count) {
    SCOPED_TRACE("position " + std::to_string(position) + ", count " + std::to_string(count));
    ASSERT_EQ(stream.GetPosition(), position);
    std::vector<char> got(static_cast<size_t>(count));
    CheckedReadBytes(got.data(), stream, count);
    EXPECT_EQ(std::string(got.data(), got.size()), data.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
  };
  EXPECT_EQ(stream.ReadByte(), static_cast<uint8_t>(data[0]));
  expectAt(1, kBlock - 10);            // up to just before the block's end
  expectAt(kBlock - 9, 20);            // across the edge
  expectAt(kBlock + 11, 2 * kBlock);   // longer than a block: straight through
  EXPECT_EQ(stream.Seek(-5, SeekOrigin::Current), 3 * kBlock + 6);
  expectAt(3 * kBlock + 6, 5);
  EXPECT_EQ(stream.Seek(100, SeekOrigin::Begin), 100);  // back out of the block
  expectAt(100, 3);
  EXPECT_EQ(stream.Seek(-3, SeekOrigin::End), static_cast<int64_t>(data.size()) - 3);
  expectAt(static_cast<int64_t>(data.size()) - 3, 3);
  EXPECT_EQ(stream.ReadByte(), -1);
  char byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  EXPECT_EQ(stream.Seek(2, SeekOrigin::Begin), 2);
  EXPECT_EQ(stream.ReadByte(), static_cast<uint8_t>(data[2]));
}

TEST(BufferedReadStreamTest, ByteReadsCostOneReadOfTheStreamPerBlock) {
  std::string data = Pattern(1 << 20);
  MemoryStream memory(data.data(), static_cast<int32_t>(data.size()));
  test::CountingStream counted(memory);
  BufferedReadStream stream(counted);
  int64_t sum = 0;
  for (size_t i = 0; i < data.size(); ++i) sum += stream.ReadByte();
  EXPECT_EQ(stream.ReadByte(), -1);
  EXPECT_GT(sum, 0);
  for (int i = 0; i < 1000; ++i) stream.GetLength();
  // 16 blocks, the read that finds the end, and one length query.
  EXPECT_EQ(counted.calls, (1 << 20) / BufferedReadStream::kBlockSize + 2);
}

}  // namespace
}  // namespace twk
