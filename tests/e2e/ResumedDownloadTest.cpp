// The updater killed half-way through the download of a large archive from a real web server, and
// started again: the second run goes on from what the first one fetched.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// Fast enough for a short test, slow enough that the kill comes half-way.
constexpr int64_t kServedBytesPerSecond = 16 * 1000 * 1000;

class ResumedDownloadTest : public ::testing::Test {
 protected:
  ResumedDownloadTest() : fixture_(dir_.Path()), www_(dir_.File("www")) {
    fs::create_directories(www_);
    server_ = std::make_unique<WebServer>(www_, kServedBytesPerSecond);
  }

  // nginx writes a request's line once it has finished with it; a killed client's request ends a
  // moment after the client. Waits until count lines name uriPart.
  void WaitUntilLogged(const std::string& uriPart, size_t count) {
    for (int i = 0; i < 300; ++i) {
      const std::string log = server_->AccessLog();
      size_t found = 0;
      for (size_t at = log.find(uriPart); at != std::string::npos; at = log.find(uriPart, at + 1)) ++found;
      if (found >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // twk-mkpatch (quickly compressing) into the served folder.
  void Publish(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--version", "600100", "--preset", "0", "--out", www_, "--force"});
    const RunResult published = RunProgram(TWK_MKPATCH_PATH, arguments);
    ASSERT_EQ(published.exitCode, 0) << published.error;
  }

  // Whether the partial file holds a little more than half of size bytes, for
  // RunOptions::killWhen: 55 %, which the download passes between two of its 4 MiB records of
  // what it holds, so that the kill loses what came after the last one.
  static std::function<bool()> HalfFetched(const std::string& partial, int64_t size) {
    return [partial, size] {
      std::error_code error;
      const uintmax_t held = fs::file_size(partial, error);
      return !error && static_cast<int64_t>(held) >= size / 20 * 11;
    };
  }

  // Runs the updater once more, accepting the update: it ends at newTree, and the log shows the
  // download of what begins with resumed resumed.
  void FinishUpdate(const std::vector<std::string>& arguments, const Tree& newTree, const std::string& resumed) {
    RunOptions options;
    options.input = "yes\nno\n";
    const RunResult finished = fixture_.RunUpdater(arguments, options);
    EXPECT_EQ(finished.exitCode, 1) << finished.error;
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), newTree));
    EXPECT_EQ(fixture_.RecordVersion(), "600100");
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
    const std::string log = ReadFileBytes(fixture_.LogFile());
    EXPECT_NE(log.find("Resuming " + resumed), std::string::npos) << log;
  }

  TempDir dir_;
  UpdaterFixture fixture_;
  std::string www_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(ResumedDownloadTest, AnUpdateStoppedHalfWayFetchesOnlyTheRestOfItsArchive) {
  Tree newTree = NewGameTree();
  newTree["movies/outro.bik"] = PseudoRandomBytes(40 * 1000 * 1000, 11);
  WriteTree(dir_.File("trees/old"), UpdaterFixture::WithGame(OldGameTree()));
  WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(newTree));
  Publish({"patch", "--old", dir_.File("trees/old"), "--new", dir_.File("trees/new")});
  const std::string archive = www_ + "/patch_581582_600100/patch_1.dat";
  ASSERT_TRUE(fs::exists(archive));
  const int64_t archiveSize = static_cast<int64_t>(fs::file_size(archive));
  const std::vector<std::string> arguments = {"-updateUrl", server_->HttpUrl() + "/slow/"};
  const std::string partial = fixture_.InstallDir() + "/tempPatch/patch_1.dat.partial";

  struct Case {
    const char* name;
    bool kill;  // else the player quits, answering Ctrl+C's question with yes
  };
  const Case cases[] = {{"killed", true}, {"cancelled", false}};
  int requests = 0;  // of the archive so far
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fixture_.Root() + "/Games");
    fixture_.ResetTempFolder();
    fixture_.Install(OldGameTree(), "590000");
    fixture_.PlaceUpdater();
    WaitUntilLogged("/patch_1.dat ", requests);
    const int64_t sentBefore = server_->BytesSent();

    RunOptions first;
    if (c.kill) {
      first.input = "yes\nno\n";
      first.killWhen = HalfFetched(partial, archiveSize);
    } else {
      first.input = "yes\nyes\n";  // the update, then the quit confirmation
      first.interruptWhenErrorHas = "Downloading patch_1.dat: 2";
    }
    const RunResult stopped = fixture_.RunUpdater(arguments, first);
    if (c.kill) {
      ASSERT_EQ(stopped.exitCode, 128 + SIGKILL) << stopped.error;
    } else {
      ASSERT_EQ(stopped.exitCode, 1) << stopped.error;
      EXPECT_NE(ReadFileBytes(fixture_.LogFile()).find("User cancelled"), std::string::npos);
    }
    EXPECT_EQ(fixture_.RecordVersion(), "590000");
    ASSERT_TRUE(fs::exists(partial));
    WaitUntilLogged("/patch_1.dat ", ++requests);
    const int64_t sentToTheFirst = server_->BytesSent() - sentBefore;

    FinishUpdate(arguments, newTree, server_->HttpUrl() + "/slow/patch_581582_600100/patch_1.dat at byte ");

    // Everything the two runs fetched (version file, descriptions, the archive's two parts), as
    // nginx counts it.
    WaitUntilLogged("/patch_1.dat ", ++requests);
    const int64_t sent = server_->BytesSent() - sentBefore;
    EXPECT_GT(sentToTheFirst, archiveSize / 10);
    EXPECT_LE(sent, archiveSize * 13 / 10) << server_->AccessLog();
    std::printf("%s: archive %lld bytes; sent to the stopped run %lld, in all %lld (%.3f of the archive)\n", c.name,
                static_cast<long long>(archiveSize), static_cast<long long>(sentToTheFirst),
                static_cast<long long>(sent), static_cast<double>(sent) / static_cast<double>(archiveSize));
  }
}

// A file the installation does not hold as the patch expects comes from the complete build, its
// entry alone fetched by Range: the part of it that a killed run fetched is resumed.
TEST_F(ResumedDownloadTest, WhatAKilledRunFetchedOfTheCompleteBuildIsKept) {
  const std::string movie = PseudoRandomBytes(40 * 1000 * 1000, 12);
  Tree oldTree = OldGameTree();
  Tree newTree = NewGameTree();
  oldTree["movies/outro.bik"] = movie;
  newTree["movies/outro.bik"] = movie;
  newTree["movies/outro.bik"].replace(1000, 9, "new frame");
  WriteTree(dir_.File("trees/old"), UpdaterFixture::WithGame(oldTree));
  WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(newTree));
  Publish({"patch", "--old", dir_.File("trees/old"), "--new", dir_.File("trees/new")});
  Publish({"build", "--new", dir_.File("trees/new")});
  const std::string archive = www_ + "/build_600100/patch_1.dat";
  ASSERT_TRUE(fs::exists(archive));
  const int64_t archiveSize = static_cast<int64_t>(fs::file_size(archive));

  // Edited by hand: the patch's delta does not apply to it.
  Tree installed = oldTree;
  installed["movies/outro.bik"][5000] ^= 1;
  fixture_.Install(installed, "590000");
  fixture_.PlaceUpdater();
  const std::vector<std::string> arguments = {"-updateUrl", server_->HttpUrl() + "/slow/"};
  // The movie's entry, fetched alone into a file named after its archive and offset.
  const std::string buildFolder = fixture_.InstallDir() + "/tempPatch/build";
  const auto entry = [&] {
    std::error_code error;
    for (const auto& found : fs::directory_iterator(buildFolder, error)) {
      if (found.path().extension() == ".entry") return found.path().string();
    }
    return std::string();
  };
  RunOptions first;
  first.input = "yes\nno\n";
  first.killWhen = [&] {
    const std::string path = entry();
    return !path.empty() && HalfFetched(path, archiveSize)();
  };
  const RunResult killed = fixture_.RunUpdater(arguments, first);
  ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.error;
  ASSERT_FALSE(entry().empty());

  FinishUpdate(arguments, newTree, server_->HttpUrl() + "/slow/build_600100/patch_1.dat#bytes=");
  EXPECT_NE(ReadFileBytes(fixture_.LogFile()).find("Fetched movies/outro.bik alone"), std::string::npos);
  WaitUntilLogged("/build_600100/patch_1.dat ", 2);
  const int64_t sent = server_->BytesSent("/build_600100/patch_1.dat");
  EXPECT_LE(sent, archiveSize * 13 / 10) << server_->AccessLog();
  std::printf("build archive %lld bytes; sent of it in all %lld (%.3f)\n", static_cast<long long>(archiveSize),
              static_cast<long long>(sent), static_cast<double>(sent) / static_cast<double>(archiveSize));
}

}  // namespace
}  // namespace twk::test
