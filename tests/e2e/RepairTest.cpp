// Installations that are not exactly what a patch was made from end exactly at the new version:
// files are taken whole from the complete build published beside the patch, and an installation
// at the latest version is checked and repaired on request.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "e2e/support/E2e.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

std::string Edited(std::string bytes, size_t at, const std::string& text) { return bytes.replace(at, text.size(), text); }

// Three versions. 600100 -> 600200 changes world.pak and rules.ini, adds new.txt, deletes old.txt,
// and leaves keep.txt and game.dll as 600100 has them; 600000 differs from 600100 in all of those.
Tree V600000() {
  return {{"data/world.pak", PseudoRandomBytes(200000, 1)},
          {"data/rules.ini", PseudoRandomBytes(30000, 2)},
          {"data/keep.txt", "keep, as 600000 had it"},
          {"bin/game.dll", PseudoRandomBytes(50000, 3)},
          {"data/old.txt", "old"}};
}
Tree V600100() {
  return {{"data/world.pak", Edited(PseudoRandomBytes(200000, 1), 1000, "600100 world")},
          {"data/rules.ini", Edited(PseudoRandomBytes(30000, 2), 500, "600100 rules")},
          {"data/keep.txt", "keep, as 600100 has it"},
          {"bin/game.dll", Edited(PseudoRandomBytes(50000, 3), 100, "600100 game")},
          {"data/old.txt", "old"}};
}
Tree V600200() {
  Tree tree = V600100();
  tree["data/world.pak"] = Edited(tree["data/world.pak"], 90000, "600200 world");
  tree["data/rules.ini"] = Edited(tree["data/rules.ini"], 20000, "600200 rules");
  tree.erase("data/old.txt");
  tree["data/new.txt"] = "new in 600200";
  return tree;
}

class RepairTest : public ::testing::Test {
 protected:
  RepairTest() : fixture_(dir_.Path()) {}

  // The patch from 600100 to 600200 and the complete build of 600200, published as a publisher
  // publishes them.
  void Publish(const std::string& program = "") {
    fixture_.PublishPatch(V600100(), V600200(), "600200");
    fixture_.PublishBuild(V600200(), "600200");
    fixture_.PlaceUpdater(program);
  }

  RunResult Run(const std::string& input, const std::vector<std::string>& arguments = {}) {
    RunOptions options;
    options.input = input;
    options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
    return fixture_.RunUpdater(arguments, options);
  }

  std::string Log() const { return ReadFileBytes(fixture_.LogFile()); }

  void ExpectAtTheNewVersion(const RunResult& run) {
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), V600200())) << run.error;
    EXPECT_EQ(fixture_.RecordVersion(), "600200");
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
  }

  TempDir dir_;
  UpdaterFixture fixture_;
};

TEST_F(RepairTest, InstallationsThatAreNotThePatchesBaseEndAtTheNewVersion) {
  struct Case {
    const char* what;
    std::string version;
    std::function<Tree()> tree;
    std::vector<const char*> repaired;  // files the log names as repaired
  };
  const Case cases[] = {
      {"two versions behind", "600000", V600000,
       {"data/world.pak", "data/rules.ini", "data/keep.txt", "bin/game.dll"}},
      {"newer than the patch's base", "600150",
       [] {
         Tree tree = V600100();
         tree["data/world.pak"] = Edited(tree["data/world.pak"], 5000, "600150 world");
         tree["bin/game.dll"] = Edited(tree["bin/game.dll"], 7000, "600150 game");
         return tree;
       },
       {"data/world.pak", "bin/game.dll"}},
      {"edited, deleted and kept files changed by hand", "600100",
       [] {
         Tree tree = V600100();
         tree["data/world.pak"] = Edited(tree["data/world.pak"], 3, "by hand");
         tree.erase("data/rules.ini");
         tree["data/keep.txt"] = "edited by hand";
         return tree;
       },
       {"data/world.pak", "data/rules.ini", "data/keep.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    fixture_.Install(c.tree(), c.version);
    Publish();
    const RunResult run = Run("yes\nno\n");
    ExpectAtTheNewVersion(run);
    const std::string log = Log();
    for (const char* path : c.repaired) {
      // Named as the system writes paths.
      EXPECT_NE(log.find(std::string("Repairing ") + path + " from the complete build"), std::string::npos)
          << path << "\n" << log;
    }
    EXPECT_EQ(log.find("Repairing data/new.txt"), std::string::npos);
  }
}

// Without a published build nothing can be repaired: the patch is applied and recorded as it
// always was, the file that differs is left as it is, and the log says why.
TEST_F(RepairTest, WithoutABuildThePatchIsStillApplied) {
  Tree installed = V600100();
  installed["data/keep.txt"] = "edited by hand";
  fixture_.Install(installed, "600100");
  fixture_.PublishPatch(V600100(), V600200(), "600200");
  fixture_.PlaceUpdater();
  const RunResult run = Run("yes\nno\n");
  EXPECT_EQ(run.exitCode, 1) << run.error;
  Tree expected = V600200();
  expected["data/keep.txt"] = "edited by hand";
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), expected)) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "600200");
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
  EXPECT_NE(Log().find("Cannot repair data/keep.txt: The complete build cannot repair the installation"),
      std::string::npos)
      << Log();
}

// An installation at the latest version is checked on every run: a missing file is found by its
// absence (and repaired when the player agrees, not when the player declines); a file changed in
// place keeps its size and is found by its stamp; -verify reads every file again.
TEST_F(RepairTest, UpToDateInstallationsAreCheckedAndRepairedOnRequest) {
  fixture_.Install(V600200(), "600200");
  Publish();
  fs::remove(fixture_.InstallDir() + "/data/keep.txt");

  RunResult run = Run("no\n");
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("Missing or damaged files in the installation: 1\ndata/keep.txt\n"), std::string::npos)
      << run.error;
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/data/keep.txt")) << "declining changes nothing";
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  EXPECT_EQ(fixture_.RecordVersion(), "600200");

  run = Run("yes\nno\n");
  ExpectAtTheNewVersion(run);
  EXPECT_NE(run.error.find("The installation has been repaired."), std::string::npos) << run.error;
  EXPECT_NE(Log().find("Repairing data/keep.txt from the complete build: data/keep.txt: missing"), std::string::npos);

  // A start after the repair fetches nothing but version.txt: the index of what was verified
  // stands for the manifest. (The file repaired a moment before the index was written is read
  // again: its stamp alone cannot tell a change in the same tick of the clock.)
  size_t logged = Log().size();
  run = Run("no\n");
  EXPECT_EQ(run.error.find("Missing or damaged"), std::string::npos) << run.error;
  EXPECT_NE(Log().find("files against what was verified before:", logged), std::string::npos) << Log();
  EXPECT_EQ(Log().find("patchinfo.xml", logged), std::string::npos) << Log();

  // A file changed in place keeps its size, but not its stamp: the next start reads it again.
  std::string world = ReadFileBytes(fixture_.InstallDir() + "/data/world.pak");
  world[10] ^= 0x20;
  WriteFileBytes(fixture_.InstallDir() + "/data/world.pak", world);
  logged = Log().size();
  run = Run("no\n");
  EXPECT_NE(run.error.find("Missing or damaged files in the installation: 1"), std::string::npos) << run.error;
  EXPECT_NE(Log().find("files against what was verified before: 1 read and hashed", logged), std::string::npos)
      << Log();
  run = Run("yes\nno\n", {"-verify"});
  EXPECT_NE(run.error.find("Missing or damaged files in the installation: 1"), std::string::npos) << run.error;
  ExpectAtTheNewVersion(run);
}

// A run stopped at any mutating step of a patch that repairs files from the build (the
// installation two versions behind) is finished by the next run, exactly at the new version.
TEST_F(RepairTest, EveryStopDuringARepairIsFinishedByTheNextRun) {
  fixture_.Install(V600000(), "600000");
  Publish(TWK_PROGRAM_twk_updater_under_test);
  const std::string pristine = dir_.File("pristine");
  fs::copy(fixture_.InstallDir(), pristine, fs::copy_options::recursive);
  const std::vector<std::string> quick = {"TWK_TEST_QUICK_VERSION_CHECK=1",
                                          "TWK_TEST_FAULT_SCOPE=" + fixture_.InstallDir()};
  int stops = 0;
  for (int n = 1; n < 3000; ++n) {
    SCOPED_TRACE("stop at mutating call " + std::to_string(n));
    fs::remove_all(fixture_.InstallDir());
    fs::copy(pristine, fixture_.InstallDir(), fs::copy_options::recursive);
    RunOptions first;
    first.input = "yes\nno\n";
    first.environment = quick;
    first.environment.push_back("TWK_TEST_STOP_AT=" + std::to_string(n));
    const RunResult stopped = fixture_.RunUpdater({}, first);
    if (stopped.exitCode != FaultInjectingFileSystem::kStopExitCode) {
      ExpectAtTheNewVersion(stopped);
      break;
    }
    ++stops;
    RunOptions again;
    again.input = "yes\nyes\nno\n";
    again.environment = quick;
    const RunResult rerun = fixture_.RunUpdater({}, again);
    ASSERT_EQ(rerun.exitCode, 1) << rerun.error;
    ASSERT_EQ(fixture_.RecordVersion(), "600200") << rerun.error;
    const Tree installed = fixture_.InstalledGame();
    // A stop before the patch began leaves 600000, which the next run patches; one after it
    // resumes; one that left no journal reinstalls the build (which deletes nothing: old.txt may
    // stay, intact).
    Tree expected = V600200();
    if (installed.count("data/old.txt") != 0) expected["data/old.txt"] = "old";
    ASSERT_TRUE(SameTree(installed, expected)) << rerun.error;
    ASSERT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
    ASSERT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  }
  std::cout << "stopped and finished at " << stops << " steps\n";
  EXPECT_GT(stops, 20);
}

}  // namespace
}  // namespace twk::test
