/*
 * Drives the log through its public calls and compares the bytes that reach the file with the
 * exact text expected. The open log is shared by the whole process, so a test opens it, writes,
 * and leaves it to the fixture to close it before the next test starts. The fixture also points
 * the temporary folder at a fresh one and supplies a clock that stands still until a test sets it,
 * which makes whole records predictable, time included. Tests that never set the clock therefore
 * expect 2011-3-7 9:5:3.045. The later tests plant obstacles where the log wants to go, then write
 * from several threads at once.
 */
#include "base/Log.h"
#include "log/LogFile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <fstream>
#include <functional>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "fakes/FakeClock.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "io/Path.h"

namespace twk {
namespace {

using test::FakeClock;
using test::PrivateTemporaryFolder;
using test::ReadFileBytes;
using test::ScopedEnvironment;
using test::TempDir;
using test::WriteFileBytes;

// The real platform with a clock the test sets, and the temporary folder in a fresh folder.
class LogTest : public ::testing::Test {
 protected:
  LogTest() : temporary_(test::kTemporaryFolderVariable, dir_.Path()) {
    // The user's own folder, closed to others, as the log's folder must be.
    std::filesystem::create_directories(Folder());
    // Creation alone leaves the mode to the umask. With group or other bits left on, the log would
    // move to a folder with another name and LogFile() would point at nothing.
    std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all);
  }
  // The body runs before the members are destroyed, so the log is closed while its clock and
  // folder still exist. Some tests have closed it by then, so CloseLog must bear a second call.
  ~LogTest() override { CloseLog(); }

  std::string Folder() const { return PrivateTemporaryFolder(dir_.Path()); }
  std::string LogFile() const { return Folder() + "/CorvaneUpdater.log"; }

  // Stays ahead of temporary_: members are initialised in the order of declaration, and the
  // constructor passes dir_.Path() on to temporary_.
  TempDir dir_;
  ScopedEnvironment temporary_;
  FakeClock clock_;
};

// Date and time fields are not padded, but milliseconds take three digits: 45 gives .045 and 6
// gives .006. Of the unit, what follows the last slash or backslash is kept, and each record ends
// in \r\n.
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
      {{2011, 3, 7, 9, 5, 3, 45}, ".\\Main", 4, 17, "WinMain Enter", "2011-3-7 9:5:3.045 Main(17): Info: WinMain Enter\r\n"},
      {{2012, 1, 1, 0, 0, 0, 0}, ".\\Updater", 1, 5, "x", "2012-1-1 0:0:0.000 Updater(5): Fatal: x\r\n"},
      {{2020, 12, 31, 23, 59, 59, 999}, "src/patch/PatchApplier", 2, 1, "w", "2020-12-31 23:59:59.999 PatchApplier(1): Warning: w\r\n"},
      {{2020, 1, 2, 3, 4, 5, 6}, "Localization", 8, 0, "t", "2020-1-2 3:4:5.006 Localization(0): Trace: t\r\n"},
      {{2020, 1, 2, 3, 4, 5, 6}, ".\\HttpDownloader", 16, -1, "e", "2020-1-2 3:4:5.006 HttpDownloader(-1): Error: e\r\n"},
      // A value outside the table prints no level name; an empty message ends right after ": ".
      {{2020, 1, 2, 3, 4, 5, 6}, ".\\Main", 3, 9, "m", "2020-1-2 3:4:5.006 Main(9): : m\r\n"},
      {{2020, 1, 2, 3, 4, 5, 6}, ".\\Main", 4, 9, "", "2020-1-2 3:4:5.006 Main(9): Info: \r\n"},
  };
  // Opened once for all cases, so the records pile up in one file and expected grows along with
  // it.
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  std::string expected;
  for (const Case& c : cases) {
    clock_.Set(c.time);
    WriteLogRecord(c.unit, c.message, c.level, c.line);
    expected += c.expected;
  }
  // The log is still open here, so a record must have reached the file by the time the write call
  // returns.
  EXPECT_EQ(ReadFileBytes(LogFile()), expected);
}

// Records kept while work ran ahead of its turn are stamped when they are written, so the file
// never goes back in time.
TEST_F(LogTest, CapturedRecordsAreStampedWhenWritten) {
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  std::vector<std::string> kept;
  clock_.Set({2020, 1, 2, 3, 4, 5, 100});
  {
    // While this object lives the record goes to it and not to the file. The block ends before the
    // next write, which therefore goes straight to the file.
    LogCapture capture;
    WriteLogRecord(".\\Worker", "done early", 4, 1);
    kept = capture.Take();
  }
  clock_.Set({2020, 1, 2, 3, 4, 5, 200});
  WriteLogRecord(".\\Main", "meanwhile", 4, 2);
  clock_.Set({2020, 1, 2, 3, 4, 5, 300});
  // Captured at .100 but written at .300, after the record of .200. A stamp taken at capture would
  // put .100 below .200 in the file.
  WriteLogRecords(kept);
  EXPECT_EQ(ReadFileBytes(LogFile()),
            "2020-1-2 3:4:5.200 Main(2): Info: meanwhile\r\n2020-1-2 3:4:5.300 Worker(1): Info: done early\r\n");
}

TEST_F(LogTest, StatementWritesOneRecordWithItsUnitAndLine) {
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  // Counts on the two statements following directly, one line each; a line put in between shifts
  // the numbers expected below.
  const int line = __LINE__ + 1;
  TWK_LOG(Warning, ".\\Main") << "size " << 42 << ' ' << 1.5;
  TWK_LOG(Info, ".\\Main");
  EXPECT_EQ(ReadFileBytes(LogFile()), "2011-3-7 9:5:3.045 Main(" + std::to_string(line) + "): Warning: size 42 1.5\r\n" +
                                          "2011-3-7 9:5:3.045 Main(" + std::to_string(line + 1) + "): Info: \r\n");
}

TEST_F(LogTest, AppendsAndStartsAfreshOnlyAboveFiveMillionBytes) {
  struct Case {
    size_t size;
    bool kept;
  };
  // The limit itself is still kept: 5000000 bytes are appended to, one byte more and the old
  // contents go.
  const Case cases[] = {{0, true}, {5000000, true}, {5000001, false}};
  for (const Case& c : cases) {
    WriteFileBytes(LogFile(), std::string(c.size, 'x'));
    OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
    WriteLogRecord(".\\Main", "new", 4, 1);
    // Without this the next round's OpenLog would be ignored, as a log already open keeps its
    // file, and the new size would never be looked at.
    CloseLog();
    const std::string contents = ReadFileBytes(LogFile());
    const std::string record = "2011-3-7 9:5:3.045 Main(1): Info: new\r\n";
    EXPECT_EQ(contents, c.kept ? std::string(c.size, 'x') + record : record) << c.size;
  }
}

TEST_F(LogTest, SecondOpenKeepsTheFirstFileAndClosedLogDropsRecords) {
  // Three records are written, but the one between open and close is the sole one the file may
  // hold.
  WriteLogRecord(".\\Main", "before", 4, 1);  // not open yet: dropped
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  OpenLog(test::DiskFiles(), clock_, "Other.log");
  EXPECT_EQ(LogFilePath(), JoinPath(Folder(), "CorvaneUpdater.log"));
  WriteLogRecord(".\\Main", "during", 4, 2);
  CloseLog();
  WriteLogRecord(".\\Main", "after", 4, 3);
  EXPECT_FALSE(std::filesystem::exists(Folder() + "/Other.log"));
  EXPECT_EQ(ReadFileBytes(LogFile()), "2011-3-7 9:5:3.045 Main(2): Info: during\r\n");
}

TEST_F(LogTest, CreatesTheTemporaryFolderAndFailsWithoutOne) {
  {
    // Neither level of this path exists yet. The block's end puts the variable back to the
    // fixture's folder.
    ScopedEnvironment nested(test::kTemporaryFolderVariable, dir_.File("deeper/still"));
    OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
    WriteLogRecord(".\\Main", "m", 4, 1);
    CloseLog();
    EXPECT_TRUE(std::filesystem::exists(PrivateTemporaryFolder(dir_.File("deeper/still")) + "/CorvaneUpdater.log"));
  }
  // A regular file cannot have a folder below it, whatever the user's rights, so this fails for
  // root too.
  std::ofstream(dir_.File("plain-file")) << "x";
  ScopedEnvironment none(test::kTemporaryFolderVariable, dir_.File("plain-file/below"));
  try {
    OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "GetTempPath failed");
  }
}

#ifndef _WIN32
// Wine makes no symbolic links, so the Windows build has no case of this.
TEST_F(LogTest, DoesNotFollowALinkInPlaceOfTheFile) {
  // The target lies in the test's own folder and holds known text: an append through the link
  // would lengthen it.
  const std::string target = dir_.File("elsewhere.txt");
  WriteFileBytes(target, "keep");
  std::filesystem::create_symlink(target, LogFile());
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  WriteLogRecord(".\\Main", "m", 4, 1);
  CloseLog();
  EXPECT_EQ(ReadFileBytes(target), "keep");
}
#endif

#ifndef _WIN32
// TMPDIR may be a folder that others can write to. Whatever they put there, the log goes into a
// folder of the user's own, and only a regular file of the user's is ever written; nothing blocks.
// Someone else's files are made as root and given to another user; run as a normal user, those
// cases are left out.
TEST_F(LogTest, TheLogIsKeptInAFolderOfTheUsersOwnWhateverOthersPutInTheTemporaryFolder) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;
  const std::string own = Folder();
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void()> plant;
    // The word "fresh" stands for a newly made folder whose full name cannot be known beforehand.
    std::string logFile;  // where the log must be written; empty: nowhere
    std::string untouched;  // a planted file that must stay empty
  };
  // A failed ASSERT leaves just the lambda it stands in: the test is marked as failed, but the
  // case still runs on.
  auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path; };
  auto shared = [this] { ASSERT_EQ(::chmod(dir_.Path().c_str(), 01777), 0); };
  const Case cases[] = {
      {"another user's log, writable by all, in the shared folder", true,
       [&] {
         shared();
         WriteFileBytes(dir_.File("CorvaneUpdater.log"), "");
         ASSERT_EQ(::chmod(dir_.File("CorvaneUpdater.log").c_str(), 0666), 0);
         ASSERT_EQ(::chown(dir_.File("CorvaneUpdater.log").c_str(), kOther, kOther), 0);
       },
       own + "/CorvaneUpdater.log", dir_.File("CorvaneUpdater.log")},
      {"a FIFO in the shared folder", false, [&] { shared(); fifo(dir_.File("CorvaneUpdater.log")); },
       own + "/CorvaneUpdater.log", ""},
      {"a FIFO in the user's folder", false, [&] { ASSERT_EQ(::mkdir(own.c_str(), 0700), 0); fifo(own + "/CorvaneUpdater.log"); },
       "", ""},
      {"another user's file in the user's folder", true,
       [&] {
         ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
         WriteFileBytes(own + "/CorvaneUpdater.log", "");
         ASSERT_EQ(::chmod((own + "/CorvaneUpdater.log").c_str(), 0666), 0);
         ASSERT_EQ(::chown((own + "/CorvaneUpdater.log").c_str(), kOther, kOther), 0);
       },
       "", own + "/CorvaneUpdater.log"},
      {"the folder's name taken by another user", true,
       [&] {
         shared();
         ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
         ASSERT_EQ(::chown(own.c_str(), kOther, kOther), 0);
       },
       own + ".1/CorvaneUpdater.log", ""},
      {"the folder's name taken by a link", false,
       [&] {
         // The link leads to a folder that is the user's own and closed to others, so being a link
         // is the one reason to refuse it.
         ASSERT_EQ(::mkdir(dir_.File("theirs").c_str(), 0700), 0);
         std::filesystem::create_directory_symlink(dir_.File("theirs"), own);
       },
       own + ".1/CorvaneUpdater.log", ""},
      {"the folder open to others", false, [&] { ASSERT_EQ(::mkdir(own.c_str(), 0700), 0); ASSERT_EQ(::chmod(own.c_str(), 0777), 0); },
       own + ".1/CorvaneUpdater.log", ""},
      {"every name taken", false,
       [&] {
         // The plain name and .1 to .9 are the ten names tried in turn. With all of them open to
         // others, the log must land in a folder named own, a dash and something more.
         for (const std::string& name : {own, own + ".1", own + ".2", own + ".3", own + ".4", own + ".5", own + ".6",
                                         own + ".7", own + ".8", own + ".9"}) {
           ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
           // The umask may strip bits from the mode given to mkdir, so chmod is what really opens
           // the folder.
           ASSERT_EQ(::chmod(name.c_str(), 0777), 0);
         }
       },
       "fresh", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    // Clears what the fixture's constructor or the case before left behind; otherwise the mkdir
    // calls in plant would fail on existing folders. The new mode also undoes what shared()
    // opened.
    std::filesystem::remove_all(dir_.Path());
    ASSERT_EQ(::mkdir(dir_.Path().c_str(), 0700), 0);
    c.plant();
    // Must return without an exception even where no log can be written, and must not wait on a
    // FIFO that has no reader.
    OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
    WriteLogRecord(".\\Main", "SessionId=secret", 4, 1);
    std::string written = LogFilePath();
    // The path may come with backslashes, while the expected ones are built with slashes.
    std::replace(written.begin(), written.end(), '\\', '/');
    CloseLog();
    if (c.logFile == "fresh") {
      // Searching backwards from position 0 can match at the very start alone, so this asks
      // whether the path begins with that prefix.
      EXPECT_EQ(written.rfind(own + "-", 0), 0u) << written;
      EXPECT_NE(ReadFileBytes(written).find("SessionId=secret"), std::string::npos);
      struct stat st;
      // Cuts the file name off and looks at the folder itself; lstat would report a link as a link
      // and not as what it leads to.
      ASSERT_EQ(::lstat(written.substr(0, written.rfind('/')).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else if (!c.logFile.empty()) {
      EXPECT_EQ(written, c.logFile);
      EXPECT_NE(ReadFileBytes(c.logFile).find("SessionId=secret"), std::string::npos);
    }
    if (!c.untouched.empty()) {
      EXPECT_EQ(ReadFileBytes(c.untouched), "");
    }
  }
}
#endif

TEST_F(LogTest, RecordsFromManyThreadsStayWhole) {
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The long tail of z makes a record torn or mixed with another thread's show up as a line
      // that fails the pattern.
      for (int i = 0; i < kRecords; ++i) TWK_LOG(Info, ".\\Worker") << "thread " << t << " record " << i << std::string(200, 'z');
    });
  }
  // All writers must be done before the log closes, since a closed log drops records and the count
  // would fall short of 8 * 200 = 1600.
  for (std::thread& thread : threads) thread.join();
  CloseLog();
  std::istringstream lines(ReadFileBytes(LogFile()));
  // getline removes the \n but leaves the \r, so the pattern ends in it. One digit for the thread
  // is enough while kThreads is at most 10.
  const std::regex whole(R"(2011-3-7 9:5:3\.045 Worker\(\d+\): Info: thread \d record \d+z{200}\r)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(count, kThreads * kRecords);
}

}  // namespace
}  // namespace twk
