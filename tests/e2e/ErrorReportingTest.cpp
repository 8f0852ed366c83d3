// What the player is shown and what the log says when a run ends, well or badly, made to happen
// for real with the built updater.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

const char* const kTestProgram = TWK_PROGRAM_twk_updater_under_test;

// A small file system of its own at folder, filled to the last byte, while the object lives; only
// where the tests may mount one (as root). Mounted() says whether it is there.
class FullFileSystem {
 public:
  explicit FullFileSystem(const std::string& folder) : folder_(folder) {
    fs::create_directories(folder_);
    if (::geteuid() != 0 || ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return;
    mounted_ = true;
    std::FILE* filler = std::fopen((folder_ + "/filler").c_str(), "wb");
    if (filler == nullptr) return;
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

class ErrorReportingTest : public ::testing::Test {
 protected:
  ErrorReportingTest() : fixture_(dir_.Path()) {}

  void WriteVersionFile(const std::string& version) { WriteFileBytes(fixture_.PublishDir() + "/version.txt", version + "\n"); }

  // The messages of the log's records ("Unit(line): Level: message"), without their time.
  std::vector<std::string> LogRecords() const {
    std::vector<std::string> records;
    std::istringstream lines(fs::exists(fixture_.LogFile()) ? ReadFileBytes(fixture_.LogFile()) : std::string());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t unit = line.find(' ', line.find(' ') + 1);
      records.push_back(unit == std::string::npos ? line : line.substr(unit + 1));
    }
    return records;
  }

  // The installed game apart from the working folder, which a failed patch leaves to the next run.
  Tree GameOutsideWorkFolder() const {
    Tree tree = fixture_.InstalledGame();
    for (auto it = tree.begin(); it != tree.end();) it = it->first.rfind("tempPatch/", 0) == 0 ? tree.erase(it) : ++it;
    return tree;
  }

  bool LogHas(const std::string& text) const {
    for (const std::string& record : LogRecords()) {
      if (record.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string LastRecord() const {
    const std::vector<std::string> records = LogRecords();
    return records.empty() ? std::string() : records.back();
  }

  TempDir dir_;
  UpdaterFixture fixture_;
};

TEST_F(ErrorReportingTest, TheLogSaysHowTheRunEndedAndHowLongItsPhasesTook) {
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
  fixture_.PlaceUpdater();
  RunOptions options;
  options.input = "y\nN\n";
  RunResult run = fixture_.RunUpdater({}, options);
  ASSERT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(LastRecord().find("Main("), std::string::npos) << LastRecord();
  EXPECT_NE(LastRecord().find("): Info: Run ended with exit code 1: updated to 600100"), std::string::npos) << LastRecord();
  EXPECT_TRUE(LogHas("): Info: Update: done in ")) << ReadFileBytes(fixture_.LogFile());
  EXPECT_TRUE(LogHas("main Enter"));
  EXPECT_FALSE(LogHas("WinMain")) << "the entry point as this system names it";
  EXPECT_FALSE(LogHas("OS is XP")) << "this is no Windows XP";

  options.input = "y\n";
  run = fixture_.RunUpdater({}, options);
  EXPECT_NE(LastRecord().find("Run ended with exit code 1: up to date at 600100, game started"), std::string::npos)
      << LastRecord();
  EXPECT_TRUE(LogHas("Game started: "));
}

// A game program that cannot be started is said to the player and to the log, not passed over.
TEST_F(ErrorReportingTest, AGameProgramThatCannotStartIsReported) {
  fixture_.Install(NewGameTree(), "600100");
  WriteVersionFile("600100");
  fixture_.PlaceUpdater();
  fs::remove(fixture_.InstallDir() + "/TwkMPGame.exe");
  const RunResult run = fixture_.RunUpdater({});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("An error occurred:\nThe game could not be started: "), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("TwkMPGame.exe (No such file or directory (2))"), std::string::npos) << run.error;
  EXPECT_TRUE(LogHas("): Error: The game could not be started: ")) << ReadFileBytes(fixture_.LogFile());
  EXPECT_NE(LastRecord().find("Run ended with exit code 1: up to date at 600100, the game could not be started"),
            std::string::npos)
      << LastRecord();
}


// The player's box keeps its text and says below it what happened; the log says the same.
TEST_F(ErrorReportingTest, EachDownloadFailureIsToldApart) {
  const std::string www = dir_.File("www");
  fs::create_directories(www);
  WebServer server(www);
  WriteTree(dir_.File("trees/old"), UpdaterFixture::WithGame(OldGameTree()));
  WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(NewGameTree()));
  const RunResult published = RunProgram(TWK_MKPATCH_PATH, {"patch", "--old", dir_.File("trees/old"), "--new",
                                                            dir_.File("trees/new"), "--version", "600100", "--out", www});
  ASSERT_EQ(published.exitCode, 0) << published.error;
  const std::string archive = www + "/patch_581582_600100/patch_1.dat";
  const std::string whole = ReadFileBytes(archive);

  struct Case {
    const char* name;
    std::string base;
    bool truncate;
    const char* input;  // (the update,) then not the old version
    std::string shown;  // below the box's own text
  };
  const Case cases[] = {
      {"refused port", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/", false, "no\n",
       "File not found.\nFailed to download latest version file. cannot connect to the server ("},
      {"untrusted authority", server.HttpsUrl() + "/", false, "no\n",
       "File not found.\nFailed to download latest version file. the server's certificate is not trusted ("},
      {"404", server.HttpUrl() + "/nothing/", false, "no\n",
       "File not found.\nFailed to download latest version file. there is no such file (HTTP status 404): " +
           server.HttpUrl() + "/nothing/version.txt"},
      {"half uploaded", server.HttpUrl() + "/", true, "yes\nno\n",
       "File not found.\nFailed to download patch file. the file is not the one stated (the server's file has " +
           std::to_string(whole.size() / 2) + " bytes, not " + std::to_string(whole.size()) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fixture_.Root() + "/Games");
    fs::remove_all(fixture_.TempFolder());
    fixture_.Install(OldGameTree(), "590000");
    fixture_.PlaceUpdater();
    WriteFileBytes(archive, c.truncate ? whole.substr(0, whole.size() / 2) : whole);
    RunOptions options;
    options.input = c.input;
    const RunResult run = fixture_.RunUpdater({"-updateUrl", c.base}, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_NE(run.error.find(c.shown), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("There might be an internet connection problem or server is down."), std::string::npos);
    EXPECT_TRUE(LogHas("): Error: File not found: " + c.shown.substr(std::string("File not found.\n").size())))
        << ReadFileBytes(fixture_.LogFile());
    EXPECT_NE(LastRecord().find("Run ended with exit code 1: failed: Failed to download"), std::string::npos)
        << LastRecord();
    EXPECT_EQ(fixture_.RecordVersion(), "590000");
  }
}

// A download that fails in a way worth retrying shows each pause, counted down, with the try that
// comes and why the last failed; the update then goes through.
TEST_F(ErrorReportingTest, ARetriedDownloadShowsItsPausesAndWhy) {
  const std::string www = dir_.File("www");
  fs::create_directories(www);
  WebServer server(www);
  FlakyProxy unavailableTwice(server.HttpPort(), 0, 2);
  WriteTree(dir_.File("trees/old"), UpdaterFixture::WithGame(OldGameTree()));
  WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(NewGameTree()));
  const RunResult published = RunProgram(TWK_MKPATCH_PATH, {"patch", "--old", dir_.File("trees/old"), "--new",
                                                            dir_.File("trees/new"), "--version", "600100", "--out", www});
  ASSERT_EQ(published.exitCode, 0) << published.error;
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PlaceUpdater();
  RunOptions options;
  options.input = "yes\nno\n";
  const RunResult run = fixture_.RunUpdater({"-updateUrl", unavailableTwice.Url() + "/"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  const std::string reason = "the server answered with an error (HTTP status 503";
  // The console shows each status line that stood when the window drew, so the short moment of
  // each new try may not show; the pauses do.
  const size_t first = run.error.find("Retrying in 1 s (attempt 2 of 6): " + reason);
  const size_t second = run.error.find(" s (attempt 3 of 6): " + reason);
  ASSERT_NE(first, std::string::npos) << run.error;
  EXPECT_LT(first, second) << run.error;
  EXPECT_NE(second, std::string::npos) << run.error;
  EXPECT_EQ(run.error.find("attempt 4 of 6"), std::string::npos) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "600100") << run.error;
  EXPECT_TRUE(LogHas("resuming in")) << ReadFileBytes(fixture_.LogFile());
}

// Paths reach the player, the log and the tools as the system writes them, never in the
// updater's own form with "\\": a failure that names the files it could not move, every entry an
// update decodes, and an archive's entries as twk-tool lists them.
TEST_F(ErrorReportingTest, PathsAreShownAsTheSystemWritesThem) {
  std::string internalRoot = dir_.Path();
  std::replace(internalRoot.begin(), internalRoot.end(), '/', '\\');
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");

  fixture_.PlaceUpdater(kTestProgram);
  RunOptions refused;
  refused.input = "yes\nok\n";
  refused.environment = {"TWK_TEST_DISK_FULL_AFTER=0", "TWK_TEST_FAULT_SCOPE=" + fixture_.InstallDir()};
  RunResult run = fixture_.RunUpdater({}, refused);
  std::string log = ReadFileBytes(fixture_.LogFile());
  EXPECT_NE(log.find(" to " + fixture_.InstallDir() + "/tempPatch/patchinfo.xml"), std::string::npos) << log;
  EXPECT_EQ((run.error + log).find(internalRoot), std::string::npos) << run.error << log;

  fixture_.ResetTempFolder();
  fixture_.PlaceUpdater();
  RunOptions accepted;
  accepted.input = "yes\nno\n";
  run = fixture_.RunUpdater({}, accepted);
  ASSERT_EQ(fixture_.RecordVersion(), "600100") << run.error;
  log = ReadFileBytes(fixture_.LogFile());
  EXPECT_EQ((run.error + log).find(internalRoot), std::string::npos) << run.error << log;
  int entriesInFolders = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Decoding file: ");
    if (at == std::string::npos) continue;
    EXPECT_EQ(line.find('\\', at), std::string::npos) << line;
    if (line.find('/', at) != std::string::npos) ++entriesInFolders;
  }
  EXPECT_GT(entriesInFolders, 0) << log;

  const RunResult list =
      RunProgram(TWK_TOOL_PATH, {"archive-list", fixture_.PublishDir() + "/patch_581582_600100/patch_1.dat"});
  EXPECT_EQ(list.exitCode, 0) << list.error;
  EXPECT_EQ(list.output.find('\\'), std::string::npos) << list.output;
  EXPECT_NE(list.output.find('/'), std::string::npos) << list.output;
}

// A full temporary folder is a full disk, not a network problem: on a real file system that ran out
// of space where the machine lets the test mount one, and always on the fault-injecting one.
TEST_F(ErrorReportingTest, AFullTemporaryFolderIsToldAsAFullDisk) {
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
  struct Case {
    const char* name;
    bool real;
  };
  for (const Case& c : {Case{"a full tmpfs", true}, Case{"writes refused with ENOSPC", false}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FullFileSystem> full;
    RunOptions options;
    options.input = "no\n";  // not the old version
    if (c.real) {
      full = std::make_unique<FullFileSystem>(fixture_.TempFolder());
      if (!full->Mounted()) {
        std::printf("[  SKIPPED ] no tmpfs can be mounted here; the fault-injecting case stands for it\n");
        continue;
      }
      fixture_.PlaceUpdater();
    } else {
      fixture_.PlaceUpdater(kTestProgram);
      options.environment = {"TWK_TEST_DISK_FULL_AFTER=0", "TWK_TEST_FAULT_SCOPE=" + fixture_.TempFolder()};
    }
    const RunResult run = fixture_.RunUpdater({}, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_NE(run.error.find("File not found.\nFailed to download latest version file. the file cannot be written ("),
              std::string::npos)
        << run.error;
    EXPECT_NE(run.error.find("No space left on device (28))"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find("You don't have enough space on disk."), std::string::npos) << run.error;
    EXPECT_EQ(run.error.find("internet connection"), std::string::npos) << "blamed on the network:\n" << run.error;
    EXPECT_EQ(fixture_.RecordVersion(), "590000");
  }
}

// A disk that fills while a changed file is rebuilt is no failed delta: the complete build is not
// fetched to replace the file (it would not fit either), and the player reads that the disk is full.
TEST_F(ErrorReportingTest, ADiskThatFillsDuringPreparationIsNoFailedDelta) {
  Tree oldTree = OldGameTree();
  oldTree["movies/intro.bik"] = PseudoRandomBytes(1 << 20, 3);
  Tree newTree = NewGameTree();
  newTree["movies/intro.bik"] = oldTree["movies/intro.bik"];
  newTree["movies/intro.bik"][1000] ^= 0x5A;
  fixture_.Install(oldTree, "590000");
  fixture_.PublishPatch(oldTree, newTree, "600100");
  fixture_.PublishBuild(newTree, "600100");
  fixture_.PlaceUpdater(kTestProgram);
  // Room for the downloads and the log, not for the rebuilt megabyte.
  int64_t downloads = 0;
  for (const auto& entry : fs::directory_iterator(fixture_.PublishDir() + "/patch_581582_600100")) {
    downloads += static_cast<int64_t>(entry.file_size());
  }
  RunOptions options;
  options.input = "yes\n";  // the update; the error box has only Ok
  options.environment = {"TWK_TEST_DISK_FULL_AFTER=" + std::to_string(downloads + 256 * 1024),
                         "TWK_TEST_FAULT_SCOPE=" + fixture_.InstallDir()};
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("An error occurred:\nFailed to write data to file. "), std::string::npos) << run.error;
  EXPECT_NE(run.error.find(" (No space left on device (28))\n\nYou don't have enough space on disk."), std::string::npos)
      << run.error;
  EXPECT_EQ(run.error.find("complete build"), std::string::npos) << run.error;
  const std::string log = ReadFileBytes(fixture_.LogFile());
  EXPECT_EQ(log.find("build_600100"), std::string::npos) << "the build was fetched:\n" << log;
  EXPECT_NE(LastRecord().find("failed: Failed to write data to file. "), std::string::npos) << LastRecord();
  EXPECT_TRUE(SameTree(GameOutsideWorkFolder(), UpdaterFixture::WithGame(oldTree)) ||
              fixture_.RecordVersion() == "590000");
}

// A request to end the process ends the waits that serve the player: the version check's retries
// against a server that keeps answering 503, and a question nobody answers.
TEST_F(ErrorReportingTest, SigtermAndSigintEndRetriesAndQuestions) {
  const std::string www = dir_.File("www");
  fs::create_directories(www);
  WebServer server(www);
  FlakyProxy unavailable(server.HttpPort(), 0, 1000000);
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
  fixture_.PlaceUpdater(kTestProgram);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* waitingAt;
    int delayMilliseconds;  // into the wait
    bool terminate;         // SIGTERM, else SIGINT (Ctrl+C, with nobody at a terminal to confirm)
  };
  const Case cases[] = {
      // The pauses between the retries add up to half a minute.
      {"retries", {"-updateUrl", unavailable.Url() + "/"}, "Retrying in ", 1500, true},
      {"question", {}, "Do you want to update to the latest version?", 300, true},
      {"interrupted question", {}, "Do you want to update to the latest version?", 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fixture_.TempFolder());
    RunOptions options;
    options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
    options.keepInputOpen = true;
    options.terminate = c.terminate;
    options.interruptWhenErrorHas = c.waitingAt;
    options.interruptDelayMilliseconds = c.delayMilliseconds;
    const RunResult run = fixture_.RunUpdater(c.arguments, options);
    ASSERT_GE(run.millisecondsAfterSignal, 0) << run.error;
    RecordProperty(std::string(c.name) + "_end_ms", static_cast<int>(run.millisecondsAfterSignal));
    // A guard against waiting the wait out, not a measure of speed.
    EXPECT_LT(run.millisecondsAfterSignal, 5000) << run.error;
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_TRUE(LogHas("The process was asked to end")) << ReadFileBytes(fixture_.LogFile());
    EXPECT_NE(LastRecord().find("Run ended with exit code 1: cancelled"), std::string::npos) << LastRecord();
    EXPECT_EQ(fixture_.RecordVersion(), "590000");
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), OldGameTree()));
  }
}

}  // namespace
}  // namespace twk::test
