#include "patch/vcdiff/DeltaReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/CountingStream.h"
#include "fakes/ErrorOf.h"
#include "io/MemoryStream.h"
#include "io/SequentialStream.h"

namespace twk {
namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Every way of reading gives the bytes at the position it reports, across block edges, after
// skips inside and past the block and at the end.
TEST(DeltaReaderTest, ReadsWhatTheSourceHoldsWhereverItIsRead) {
  constexpr int64_t kBlock = DeltaReader::kBlockSize;
  std::string data = Pattern(4 * kBlock + 123);
  MemoryStream inner(data.data(), static_cast<int32_t>(data.size()));
  FileStreamSource source(inner);
  DeltaReader reader;
  reader.Reset(&source);
  EXPECT_EQ(reader.Size(), static_cast<int64_t>(data.size()));

  auto expectAt = [&](int64_t position, int64_t count) {
    SCOPED_TRACE("position " + std::to_string(position) + ", count " + std::to_string(count));
    ASSERT_EQ(reader.Position(), position);
    std::vector<uint8_t> got(static_cast<size_t>(count));
    reader.ReadBytes(got.data(), count);
    EXPECT_EQ(std::string(got.begin(), got.end()), data.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
  };
  EXPECT_EQ(reader.ReadByte(), static_cast<uint8_t>(data[0]));
  expectAt(1, kBlock - 10);           // up to just before the block's end
  expectAt(kBlock - 9, 20);           // across the edge
  expectAt(kBlock + 11, 2 * kBlock);  // longer than a block: straight through
  EXPECT_TRUE(reader.Skip(kBlock / 2));
  expectAt(3 * kBlock + 11 + kBlock / 2, 5);
  EXPECT_TRUE(reader.Skip(reader.Left() - 3));
  expectAt(static_cast<int64_t>(data.size()) - 3, 3);
  EXPECT_EQ(reader.Left(), 0);
  EXPECT_EQ(reader.ReadByte(), -1);
  EXPECT_FALSE(reader.Skip(1));
  uint8_t byte = 0;
  EXPECT_EQ(test::ErrorOf([&] { reader.ReadBytes(&byte, 1); }),
            "CheckedReadBytes: End of stream reached with bytes left to read. File:  Size: " + std::to_string(data.size()));
}

TEST(DeltaReaderTest, ByteReadsCostOneReadOfTheSourcePerBlock) {
  std::string data = Pattern(1 << 20);
  MemoryStream memory(data.data(), static_cast<int32_t>(data.size()));
  test::CountingStream counted(memory);
  FileStreamSource source(counted);
  const int64_t queries = counted.calls;
  DeltaReader reader;
  reader.Reset(&source);
  int64_t sum = 0;
  for (size_t i = 0; i < data.size(); ++i) sum += reader.ReadByte();
  EXPECT_EQ(reader.ReadByte(), -1);
  EXPECT_GT(sum, 0);
  // 16 blocks and the read that finds the end.
  EXPECT_EQ(counted.calls - queries, (1 << 20) / DeltaReader::kBlockSize + 1);
}

}  // namespace
}  // namespace twk
