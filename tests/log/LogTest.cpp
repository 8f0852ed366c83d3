#include "log/Log.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "fakes/FakeClock.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "io/Exception.h"
#include "io/Path.h"
#include "platform/Platform.h"

namespace twk {
namespace {

using test::FakeClock;
using test::ReadFileBytes;
using test::ScopedEnvironment;
using test::TempDir;
using test::WriteFileBytes;

// The real platform with a clock the test sets, and the temporary folder in a fresh folder.
class LogTest : public ::testing::Test {
 protected:
  LogTest() : temporary_(test::kTemporaryFolderVariable, dir_.Path()), platform_(WithClock(&clock_)) {}
  ~LogTest() override { CloseLog(); }

  static Platform WithClock(Clock* clock) {
    Platform platform = DefaultPlatform();
    platform.clock = clock;
    return platform;
  }

  std::string LogFile() const { return dir_.File("CorvaneUpdater.log"); }

  TempDir dir_;
  ScopedEnvironment temporary_;
  FakeClock clock_;
  ScopedPlatform platform_;
};

TEST_F(LogTest, RecordFormat) {
  struct Case {
    LocalTime time;
    const char* unit;
    int level;
    int line;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {{2011, 3, 7, 9, 5, 3, 45}, ".\\Main", 4, 17, "WinMain Enter", "2011-3-7 9:5:3.45 Main(17): Info: WinMain Enter\r\n"},
      {{2012, 1, 1, 0, 0, 0, 0}, ".\\Updater", 1, 5, "x", "2012-1-1 0:0:0.0 Updater(5): Fatal: x\r\n"},
      {{2020, 12, 31, 23, 59, 59, 999}, "src/patch/PatchApplier", 2, 1, "w", "2020-12-31 23:59:59.999 PatchApplier(1): Warning: w\r\n"},
      {{2020, 1, 2, 3, 4, 5, 6}, "Localization", 8, 0, "t", "2020-1-2 3:4:5.6 Localization(0): Trace: t\r\n"},
      {{2020, 1, 2, 3, 4, 5, 6}, ".\\HttpDownloader", 16, -1, "e", "2020-1-2 3:4:5.6 HttpDownloader(-1): Error: e\r\n"},
      // A value outside the table prints no level name; an empty message ends right after ": ".
      {{2020, 1, 2, 3, 4, 5, 6}, ".\\Main", 3, 9, "m", "2020-1-2 3:4:5.6 Main(9): : m\r\n"},
      {{2020, 1, 2, 3, 4, 5, 6}, ".\\Main", 4, 9, "", "2020-1-2 3:4:5.6 Main(9): Info: \r\n"},
  };
  OpenLog("CorvaneUpdater.log");
  std::string expected;
  for (const Case& c : cases) {
    clock_.Set(c.time);
    WriteLogRecord(c.unit, c.message, c.level, c.line);
    expected += c.expected;
  }
  EXPECT_EQ(ReadFileBytes(LogFile()), expected);
}

TEST_F(LogTest, StatementWritesOneRecordWithItsUnitAndLine) {
  OpenLog("CorvaneUpdater.log");
  const int line = __LINE__ + 1;
  TWK_LOG(Warning, ".\\Main") << "size " << 42 << ' ' << 1.5;
  TWK_LOG(Info, ".\\Main");
  EXPECT_EQ(ReadFileBytes(LogFile()), "2011-3-7 9:5:3.45 Main(" + std::to_string(line) + "): Warning: size 42 1.5\r\n" +
                                          "2011-3-7 9:5:3.45 Main(" + std::to_string(line + 1) + "): Info: \r\n");
}

TEST_F(LogTest, AppendsAndStartsAfreshOnlyAboveFiveMillionBytes) {
  struct Case {
    size_t size;
    bool kept;
  };
  const Case cases[] = {{0, true}, {5000000, true}, {5000001, false}};
  for (const Case& c : cases) {
    WriteFileBytes(LogFile(), std::string(c.size, 'x'));
    OpenLog("CorvaneUpdater.log");
    WriteLogRecord(".\\Main", "new", 4, 1);
    CloseLog();
    const std::string contents = ReadFileBytes(LogFile());
    const std::string record = "2011-3-7 9:5:3.45 Main(1): Info: new\r\n";
    EXPECT_EQ(contents, c.kept ? std::string(c.size, 'x') + record : record) << c.size;
  }
}

TEST_F(LogTest, SecondOpenKeepsTheFirstFileAndClosedLogDropsRecords) {
  WriteLogRecord(".\\Main", "before", 4, 1);  // not open yet: dropped
  OpenLog("CorvaneUpdater.log");
  OpenLog("Other.log");
  EXPECT_EQ(LogFilePath(), JoinPath(dir_.Path(), "CorvaneUpdater.log"));
  WriteLogRecord(".\\Main", "during", 4, 2);
  CloseLog();
  WriteLogRecord(".\\Main", "after", 4, 3);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Other.log")));
  EXPECT_EQ(ReadFileBytes(LogFile()), "2011-3-7 9:5:3.45 Main(2): Info: during\r\n");
}

TEST_F(LogTest, CreatesTheTemporaryFolderAndFailsWithoutOne) {
  {
    ScopedEnvironment nested(test::kTemporaryFolderVariable, dir_.File("deeper/still"));
    OpenLog("CorvaneUpdater.log");
    WriteLogRecord(".\\Main", "m", 4, 1);
    CloseLog();
    EXPECT_TRUE(std::filesystem::exists(dir_.File("deeper/still/CorvaneUpdater.log")));
  }
  std::ofstream(dir_.File("plain-file")) << "x";
  ScopedEnvironment none(test::kTemporaryFolderVariable, dir_.File("plain-file/below"));
  try {
    OpenLog("CorvaneUpdater.log");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "GetTempPath failed");
  }
}

#ifndef _WIN32
// Wine makes no symbolic links, so the Windows build has no case of this.
TEST_F(LogTest, DoesNotFollowALinkInPlaceOfTheFile) {
  const std::string target = dir_.File("elsewhere.txt");
  WriteFileBytes(target, "keep");
  std::filesystem::create_symlink(target, LogFile());
  OpenLog("CorvaneUpdater.log");
  WriteLogRecord(".\\Main", "m", 4, 1);
  CloseLog();
  EXPECT_EQ(ReadFileBytes(target), "keep");
}
#endif

TEST_F(LogTest, RecordsFromManyThreadsStayWhole) {
  OpenLog("CorvaneUpdater.log");
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) TWK_LOG(Info, ".\\Worker") << "thread " << t << " record " << i << std::string(200, 'z');
    });
  }
  for (std::thread& thread : threads) thread.join();
  CloseLog();
  std::istringstream lines(ReadFileBytes(LogFile()));
  const std::regex whole(R"(2011-3-7 9:5:3\.45 Worker\(\d+\): Info: thread \d record \d+z{200}\r)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(count, kThreads * kRecords);
}

}  // namespace
}  // namespace twk
