#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "e2e/support/E2e.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// A patch of a few steps of every kind: a changed file, an added one in a new folder, a deleted
// file and a deleted folder.
Tree SmallOld() {
  return {{"a.dat", PseudoRandomBytes(6000, 11)}, {"gone/old.txt", "old"}, {"keep.txt", "keep"}};
}
Tree SmallNew() {
  std::string a = PseudoRandomBytes(6000, 11);
  a.replace(100, 8, "CHANGED!");
  return {{"a.dat", a}, {"added/new.bin", PseudoRandomBytes(3000, 12)}, {"keep.txt", "keep"}};
}

// For every mutating file-system call N on the installation (its files, record, journal and
// working folder), the updater is stopped at N without any cleanup, or the power is cut there (what
// no sync made durable is lost; the last cut comes just after the run), and then run again; the
// second run must end with the installation at the new version, its uninstall record and its
// history line written, and nothing of the patch's left behind.
enum class Fault { Stop, PowerCut };
void PrintTo(Fault fault, std::ostream* out) { *out << (fault == Fault::Stop ? "Stop" : "PowerCut"); }

class CrashSafetyTest : public ::testing::TestWithParam<Fault> {};

TEST_P(CrashSafetyTest, EveryInterruptionIsFinishedByTheNextRun) {
  TempDir dir;
  UpdaterFixture fixture(dir.Path());
  fixture.Install(SmallOld(), "590000");
  fixture.PublishPatch(SmallOld(), SmallNew(), "600100");
  fixture.PublishBuild(SmallNew(), "600100");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  const std::string pristine = dir.File("pristine");
  fs::copy(fixture.InstallDir(), pristine, fs::copy_options::recursive);

  const std::vector<std::string> quick = {"TWK_TEST_QUICK_VERSION_CHECK=1",
                                          "TWK_TEST_FAULT_SCOPE=" + fixture.InstallDir()};
  int stops = 0;
  for (int n = 1; n < 2000; ++n) {
    SCOPED_TRACE("fault at mutating call " + std::to_string(n));
    fs::remove_all(fixture.InstallDir());
    fs::copy(pristine, fixture.InstallDir(), fs::copy_options::recursive);

    RunOptions first;
    first.input = "yes\nno\n";
    first.environment = quick;
    first.environment.push_back(std::string(GetParam() == Fault::Stop ? "TWK_TEST_STOP_AT=" : "TWK_TEST_POWER_CUT_AT=") +
                                std::to_string(n));
    const RunResult stopped = fixture.RunUpdater({}, first);
    if (stopped.exitCode != FaultInjectingFileSystem::kStopExitCode) {
      // No step N is left: the run went through untouched.
      EXPECT_EQ(stopped.exitCode, 1) << stopped.error;
      EXPECT_TRUE(SameTree(fixture.InstalledGame(), SmallNew()));
      break;
    }
    ++stops;

    RunOptions again;
    again.input = "yes\nno\n";
    again.environment = quick;
    const RunResult rerun = fixture.RunUpdater({}, again);
    ASSERT_EQ(rerun.exitCode, 1) << rerun.error;
    ASSERT_EQ(fixture.RecordVersion(), "600100") << rerun.error;
    const Tree installed = fixture.InstalledGame();
    const std::string history = fs::exists(fixture.InstallDir() + "/UpdateHistory.log")
                                    ? ReadFileBytes(fixture.InstallDir() + "/UpdateHistory.log")
                                    : std::string();
    ASSERT_NE(history.find("600100"), std::string::npos) << "no history line for the update";
    const bool repaired = history.find("build_600100") != std::string::npos;
    if (!repaired) {
      ASSERT_TRUE(SameTree(installed, SmallNew())) << rerun.error;
    } else {
      // The complete build brings every new file but deletes nothing: what stays is old and intact.
      const Tree old = SmallOld();
      for (const auto& [path, bytes] : SmallNew()) ASSERT_EQ(installed.at(path), bytes) << path;
      for (const auto& [path, bytes] : installed) {
        if (SmallNew().count(path) == 0) {
          ASSERT_EQ(old.at(path), bytes) << path;
        }
      }
    }
    ASSERT_NE(ReadFileBytes(fixture.InstallDir() + "/Uninstall.xml").find("new.bin"), std::string::npos);
    ASSERT_FALSE(fs::exists(fixture.InstallDir() + "/PPF.xml"));
    ASSERT_FALSE(fs::exists(fixture.InstallDir() + "/tempPatch"));
  }
  std::cout << "interrupted and finished at " << stops << " steps\n";
  EXPECT_GT(stops, 10);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashSafetyTest, ::testing::Values(Fault::Stop, Fault::PowerCut),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                           return std::string(param.param == Fault::Stop ? "Stop" : "PowerCut");
                         });

}  // namespace
}  // namespace twk::test
