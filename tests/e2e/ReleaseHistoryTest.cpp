// A history of four signed releases, each published with twk-mkpatch from the one before and
// served by nginx on loopback: whatever version a player has, and whatever happened to the files,
// one run ends exactly at the latest release for about the bytes of the patches in between, and
// nothing published under the wrong name or older than what the installation accepted is taken.
#include <gtest/gtest.h>

#include <iostream>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "e2e/support/E2e.h"
#include "e2e/support/ReleaseHistory.h"
#include "fakes/MinisignPeer.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

const char* const kTestProgram = TWK_PROGRAM_twk_updater_under_test;
const char* const kUpdated = "The game has been successfully updated to the latest version.";
const char* const kRepaired = "The installation has been repaired.";

// The large file every release changes: 1.2 MB, of which each release after the first replaces
// 200 KB with new bytes, so that each patch is about 200 KB and the complete build six times that.
std::string World(int release) {
  std::string world = PseudoRandomBytes(1200 * 1000, 1);
  for (int r = 2; r <= release; ++r) {
    world.replace(static_cast<size_t>(r - 2) * 300000 + 50000, 200000, PseudoRandomBytes(200000, 100 + r));
  }
  return world;
}

std::string Harbour(int release) { return PseudoRandomBytes(20000 + 1000 * static_cast<size_t>(release), 21); }
std::string Readme(int release) { return "version 7001" + std::to_string(release) + "0 of the game\n"; }

// 700200 turns the file data/shaders into a folder and the folder maps/arena into a file; 700300
// deletes the folder old and the file docs/manual.txt and adds the folder addons/pack1 and a
// movie; 700400 deletes a shader and adds the folders levels/new. Every release changes world.pak,
// harbour.map (whose size grows) and readme.txt; same.txt never changes.
std::vector<Release> History() {
  Tree r1 = {{"data/world.pak", World(1)},
             {"data/rules.ini", "rules of 700100\n"},
             {"data/shaders", "every shader in one file\n"},
             {"maps/harbour.map", Harbour(1)},
             {"maps/arena/arena.bsp", PseudoRandomBytes(8000, 22)},
             {"maps/arena/lights.dat", "lights\n"},
             {"old/intro.bik", PseudoRandomBytes(7000, 23)},
             {"old/credits.txt", "credits\n"},
             {"docs/readme.txt", Readme(1)},
             {"docs/manual.txt", "manual\n"},
             {"same.txt", "the same in every release\n"}};
  Tree r2 = r1;
  r2["data/world.pak"] = World(2);
  r2["data/rules.ini"] = "rules of 700200, longer\n";
  r2.erase("data/shaders");
  r2["data/shaders/water.fx"] = PseudoRandomBytes(3000, 24);
  r2["data/shaders/sky.fx"] = PseudoRandomBytes(2500, 25);
  r2.erase("maps/arena/arena.bsp");
  r2.erase("maps/arena/lights.dat");
  r2["maps/arena"] = PseudoRandomBytes(9000, 26);
  r2["maps/harbour.map"] = Harbour(2);
  r2["docs/readme.txt"] = Readme(2);
  Tree r3 = r2;
  r3["data/world.pak"] = World(3);
  r3.erase("old/intro.bik");
  r3.erase("old/credits.txt");
  r3.erase("docs/manual.txt");
  r3["addons/pack1/a.dat"] = PseudoRandomBytes(4000, 27);
  r3["addons/pack1/b.dat"] = "addon b\n";
  r3["movies/trailer.bik"] = PseudoRandomBytes(6000, 28);
  r3["data/shaders/sky.fx"] = PseudoRandomBytes(2600, 29);
  r3["maps/harbour.map"] = Harbour(3);
  r3["docs/readme.txt"] = Readme(3);
  Tree r4 = r3;
  r4["data/world.pak"] = World(4);
  r4.erase("data/shaders/water.fx");
  r4["levels/new/l1.dat"] = PseudoRandomBytes(5000, 30);
  r4["maps/harbour.map"] = Harbour(4);
  r4["docs/readme.txt"] = Readme(4);
  return {{"700100", r1}, {"700200", r2}, {"700300", r3}, {"700400", r4}};
}

// What the player keeps in the installation folder that no release lists.
Tree PlayerFiles() { return {{"saves/slot1.sav", "the player's game"}, {"settings.ini", "volume=7\n"}}; }

Tree WithPlayerFiles(Tree tree) {
  for (const auto& [path, bytes] : PlayerFiles()) tree[path] = bytes;
  return tree;
}

class ReleaseHistoryTest : public ::testing::Test {
 protected:
  // The history is published and signed once for the suite; each test serves what it needs of it.
  static void SetUpTestSuite() {
    published_ = new TempDir();
    fs::create_directories(published_->File("keys"));
    keys_ = new MinisignKeys(MakeMinisignKeys(published_->File("keys")));
    PublishReleases(Releases(), History(), keys_);
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete published_;
  }
  static std::string Releases() { return published_->File("releases"); }

  ReleaseHistoryTest() : fixture_(dir_.Path()), www_(dir_.File("www")) {
    fs::create_directories(www_);
    server_ = std::make_unique<WebServer>(www_);
    fixture_.PlaceUpdater(kTestProgram);
  }

  const Release& At(const std::string& version) const {
    for (const Release& release : history_) {
      if (release.version == version) return release;
    }
    throw std::runtime_error("no release " + version);
  }
  const Release& Latest() const { return history_.back(); }

  // Serves the whole history as published.
  void ServeAll() {
    for (const auto& entry : fs::directory_iterator(Releases())) {
      CopyPublished(Releases(), entry.path().filename().string(), www_, entry.path().filename().string());
    }
  }
  // Serves a version.txt naming version, signed with the publisher's key.
  void ServeSignedVersionFile(const std::string& version) {
    WriteFileBytes(www_ + "/version.txt", version + "\n");
    MinisignSign(*keys_, www_ + "/version.txt");
  }

  // A fresh installation of release with the player's own files.
  void Install(const Release& release) {
    fs::remove_all(fixture_.Root() + "/Games");
    InstallRelease(fixture_, release, PlayerFiles());
  }

  RunResult Run(const std::string& input, std::vector<std::string> arguments = {}) const {
    RunOptions options;
    options.input = input;
    options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1", "TWK_TEST_PUBLIC_KEY=" + keys_->publicKeyLine};
    arguments.insert(arguments.begin(), {"-updateUrl", server_->HttpUrl() + "/"});
    return fixture_.RunUpdater(arguments, options);
  }

  // Exactly release's tree with the player's files, its version recorded, nothing of a patch left.
  void ExpectExactlyAt(const Release& release, const RunResult& run) const {
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), WithPlayerFiles(release.tree))) << run.error;
    EXPECT_EQ(fixture_.RecordVersion(), release.version) << run.error;
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  }

  static TempDir* published_;
  static MinisignKeys* keys_;
  const std::vector<Release> history_ = History();
  TempDir dir_;
  UpdaterFixture fixture_;
  std::string www_;
  std::unique_ptr<WebServer> server_;
};

TempDir* ReleaseHistoryTest::published_ = nullptr;
MinisignKeys* ReleaseHistoryTest::keys_ = nullptr;

// Every start version, intact or damaged, ends byte for byte at the latest with the player's
// files kept; an intact installation behind fetches no more than 1.15 times the patches between
// its version and the latest (their archives, descriptions and signatures), counted at nginx.
TEST_F(ReleaseHistoryTest, EveryStartAndEveryDamageEndsExactlyAtTheLatest) {
  ServeAll();
  struct Damage {
    const char* name;
    std::function<void(const std::string& installation)> spoil;
  };
  const Damage damages[] = {
      {"intact", nullptr},
      {"a file edited",
       [](const std::string& installation) {
         WriteFileBytes(installation + "/same.txt", ReadFileBytes(installation + "/same.txt") + "edited");
       }},
      {"a file deleted", [](const std::string& installation) { fs::remove(installation + "/maps/harbour.map"); }},
      {"a file replaced by an empty folder",
       [](const std::string& installation) {
         fs::remove(installation + "/docs/readme.txt");
         fs::create_directory(installation + "/docs/readme.txt");
       }},
  };
  for (const Release& start : history_) {
    for (const Damage& damage : damages) {
      SCOPED_TRACE("installed " + start.version + ", " + damage.name);
      Install(start);
      if (damage.spoil) damage.spoil(fixture_.InstallDir());
      const int64_t before = server_->BodyBytesSent();
      const RunResult run = Run("yes\nyes\nno\n");
      const int64_t fetched = server_->BodyBytesSent() - before;
      ExpectExactlyAt(Latest(), run);
      if (damage.spoil == nullptr && start.version != Latest().version) {
        const int64_t patches = PatchBytesBetween(Releases(), history_, start.version, Latest().version);
        EXPECT_LE(fetched * 100, patches * 115) << "fetched " << fetched << " bytes; the patches in between are "
                                                << patches << " bytes";
        std::cout << "From " << start.version << ": fetched " << fetched << " bytes, the patches in between "
                  << patches << " bytes\n";
      }
    }
  }
}

// A player two or three releases behind: what the releases in between deleted is gone.
TEST_F(ReleaseHistoryTest, WhatTheSkippedReleasesDeletedIsGone) {
  ServeAll();
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"700200", {"old/intro.bik", "old/credits.txt", "old", "docs/manual.txt"}},
      {"700100", {"old/intro.bik", "old/credits.txt", "old", "docs/manual.txt", "maps/arena/arena.bsp"}},
  };
  for (const auto& [version, deleted] : cases) {
    SCOPED_TRACE("installed " + version);
    Install(At(version));
    const RunResult run = Run("yes\nno\n");
    EXPECT_EQ(run.exitCode, 1) << run.error;
    for (const std::string& path : deleted) EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/" + path)) << path;
  }
}

// After a skip the uninstall record lists every file of the latest release, also those that only
// the skipped releases added, so that the uninstall's cleanup removes them all and only them.
TEST_F(ReleaseHistoryTest, AfterASkipTheUninstallRecordListsWhatTheSkippedReleasesAdded) {
  ServeAll();
  Install(At("700200"));
  const RunResult run = Run("yes\nno\n");
  ASSERT_EQ(fixture_.RecordVersion(), Latest().version) << run.error;
  const Tree latest = UpdaterFixture::WithGame(Latest().tree);
  for (const auto& [path, bytes] : latest) EXPECT_TRUE(UninstallRecordLists(fixture_, path)) << path;

  RunOptions options;
  options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
  const RunResult cleanup = fixture_.RunUpdater({"-doUninstallCleanup", "true"}, options);
  EXPECT_EQ(cleanup.exitCode, 1) << cleanup.error;
  for (const auto& [path, bytes] : latest) EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/" + path)) << path;
  for (const auto& [path, bytes] : PlayerFiles()) EXPECT_EQ(ReadFileBytes(fixture_.InstallDir() + "/" + path), bytes);
}

// 700200 turned a file into a folder and a folder into a file; an installation at 700100 gets
// through, and the next run (which reads every file's digest) finds it up to date.
TEST_F(ReleaseHistoryTest, APathThatChangedKindInASkippedReleaseDoesNotStickTheInstallation) {
  ServeAll();
  Install(At("700100"));
  RunResult run = Run("yes\nno\n");
  ExpectExactlyAt(Latest(), run);
  run = Run("yes\nno\n", {"-verify"});
  ExpectExactlyAt(Latest(), run);
}

// A mirror serves release 700200's signed patch and build under the folders of 700300, with a
// signed version.txt of 700300: an installation at 700100 is not taken to 700200's files under
// the name 700300, and one at 700300 is not taken back to them through the repair question.
TEST_F(ReleaseHistoryTest, AReleaseServedUnderAnotherVersionIsRefused) {
  CopyPublished(Releases(), "patch_581582_700200", www_, "patch_581582_700300");
  CopyPublished(Releases(), "build_700200", www_, "build_700300");
  ServeSignedVersionFile("700300");
  for (const char* version : {"700100", "700300"}) {
    SCOPED_TRACE(std::string("installed ") + version);
    Install(At(version));
    const RunResult run = Run("yes\nyes\nno\n");
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), WithPlayerFiles(At(version).tree))) << run.error;
    EXPECT_EQ(fixture_.RecordVersion(), version);
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  }
}

// An installation that accepted 700300 and then lost its recorded version (the record reads "-1"
// and there is no journal) is not reinstalled with the genuine, signed but older release 700200.
TEST_F(ReleaseHistoryTest, AnInstallationThatAcceptedANewerReleaseIsNotReinstalledWithAnOlderOne) {
  ServeSignedVersionFile("700300");
  CopyPublished(Releases(), "patch_581582_700300", www_, "patch_581582_700300");
  CopyPublished(Releases(), "build_700300", www_, "build_700300");
  Install(At("700200"));
  RunResult run = Run("yes\nno\n");
  ASSERT_EQ(fixture_.RecordVersion(), "700300") << run.error;

  SetRecordedVersion(fixture_, "-1");
  for (const auto& entry : fs::directory_iterator(www_)) fs::remove_all(entry.path());
  ServeSignedVersionFile("700200");
  CopyPublished(Releases(), "patch_581582_700200", www_, "patch_581582_700200");
  CopyPublished(Releases(), "build_700200", www_, "build_700200");
  run = Run("yes\nyes\nno\n");
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(fixture_.RecordVersion(), "700200") << run.error;
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), WithPlayerFiles(At("700300").tree))) << run.error;
}

// A patch published without its build cannot make an installation with a damaged file exact: the
// player is not told that the update succeeded, is shown the file, and once the build is
// published the next run ends exact and says so.
TEST_F(ReleaseHistoryTest, WithoutTheBuildAnInexactInstallationIsNotCalledUpdated) {
  ServeAll();
  fs::remove_all(www_ + "/build_700400");
  Install(At("700300"));
  WriteFileBytes(fixture_.InstallDir() + "/same.txt", "edited by the player");
  RunResult run = Run("yes\nyes\nno\n");
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_EQ(run.error.find(kUpdated), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("same.txt"), std::string::npos) << "the file that differs is not shown:\n" << run.error;

  CopyPublished(Releases(), "build_700400", www_, "build_700400");
  run = Run("yes\nyes\nno\n");
  ExpectExactlyAt(Latest(), run);
  EXPECT_TRUE(run.error.find(kUpdated) != std::string::npos || run.error.find(kRepaired) != std::string::npos)
      << run.error;
}

}  // namespace
}  // namespace twk::test
