#include "twk-mkpatch/DeltaMaker.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "twk-mkpatch/JobPool.h"

namespace twk::mkpatch {
namespace {

// Files of many windows made by concurrent callers that share the helper threads: every delta
// rebuilds its file, in a first round and in a second one that needs the helpers given back.
TEST(DeltaMakerTest, ConcurrentFilesOfManyWindowsShareTheHelpers) {
  test::TempDir dir;
  std::mt19937 random(5);
  constexpr size_t kFiles = 6;
  for (size_t i = 0; i < kFiles; ++i) {
    std::string old(200000 + 30000 * i, '\0');
    for (char& c : old) c = static_cast<char>('a' + random() % 16);
    std::string changed = old.substr(5000) + old.substr(0, 5000);
    changed[1000 * i] = '!';
    test::WriteFileBytes(dir.File("old" + std::to_string(i)), old);
    test::WriteFileBytes(dir.File("new" + std::to_string(i)), changed);
  }
  const DeltaMaker maker(16 << 10, 4);
  for (int round = 0; round < 2; ++round) {
    RunJobs(kFiles, 4, [&](size_t i) {
      const std::string n = std::to_string(i);
      const VcdiffEncodeStats stats = maker.MakeDelta(dir.File("old" + n), dir.File("new" + n), dir.File("delta" + n));
      EXPECT_EQ(stats.deltaBytes, test::ReadFileBytes(dir.File("delta" + n)).size());
    });
    for (size_t i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      DecodeVcdiffFile(test::DiskFiles(), dir.File("old" + n), dir.File("delta" + n), dir.File("out" + n));
      EXPECT_TRUE(test::ReadFileBytes(dir.File("out" + n)) == test::ReadFileBytes(dir.File("new" + n))) << i;
    }
  }
}

TEST(DeltaMakerTest, AMissingFileIsAnError) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("new"), "text");
  EXPECT_THROW(DeltaMaker(1 << 20, 1).MakeDelta(dir.File("missing"), dir.File("new"), dir.File("delta")), Exception);
  EXPECT_THROW(DeltaMaker(int64_t{65} << 20, 1), Exception);
}

}  // namespace
}  // namespace twk::mkpatch
