// An installation two releases behind is brought up by a chain of two patches. Whatever mutating
// file-system call of that run is interrupted (the process stopped, the power cut, the call
// failed), the next ordinary run ends exactly at the latest release.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "e2e/support/E2e.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// What twk_updater_under_test prints last when its armed failure fired.
const char* const kFailedLine = "test fault: the armed mutating call failed";

// Small releases, so that the loop over every call stays short: the first link changes a file,
// deletes a folder and adds one; the second changes the file again, changes the added file and
// deletes another.
Tree First() { return {{"a.dat", PseudoRandomBytes(6000, 11)}, {"gone/old.txt", "old"}, {"keep.txt", "keep"}}; }
Tree Second() {
  std::string a = PseudoRandomBytes(6000, 11);
  a.replace(100, 8, "CHANGED!");
  return {{"a.dat", a}, {"added/new.bin", PseudoRandomBytes(3000, 12)}, {"keep.txt", "keep"}};
}
Tree Third() {
  Tree tree = Second();
  tree["a.dat"].replace(4000, 12, "CHANGED TOO!");
  tree["added/new.bin"] = PseudoRandomBytes(3200, 13);
  tree.erase("keep.txt");
  return tree;
}

enum class Fault { Stop, PowerCut, Failure };
const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::Stop: return "Stop";
    case Fault::PowerCut: return "PowerCut";
    case Fault::Failure: break;
  }
  return "Failure";
}
void PrintTo(Fault fault, std::ostream* out) { *out << NameOf(fault); }

class ReleaseChainCrashTest : public ::testing::TestWithParam<Fault> {};

TEST_P(ReleaseChainCrashTest, EveryInterruptionOfAChainIsFinishedByTheNextRun) {
  TempDir dir;
  UpdaterFixture fixture(dir.Path());
  fixture.Install(First(), "800100");
  // Each patch is made from the release before it, whose version the publisher reads from
  // version.txt; each release has its build.
  fixture.PublishBuild(First(), "800100");
  fixture.PublishPatch(First(), Second(), "800200");
  fixture.PublishBuild(Second(), "800200");
  fixture.PublishPatch(Second(), Third(), "800300");
  fixture.PublishBuild(Third(), "800300");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  const std::string pristine = dir.File("pristine");
  fs::copy(fixture.InstallDir(), pristine, fs::copy_options::recursive);

  const std::vector<std::string> quick = {"TWK_TEST_QUICK_VERSION_CHECK=1",
                                          "TWK_TEST_FAULT_SCOPE=" + fixture.InstallDir()};
  const char* arm = GetParam() == Fault::Stop       ? "TWK_TEST_STOP_AT="
                    : GetParam() == Fault::PowerCut ? "TWK_TEST_POWER_CUT_AT="
                                                    : "TWK_TEST_FAIL_AT=";
  int faults = 0;
  for (int n = 1; n < 3000; ++n) {
    SCOPED_TRACE(std::string(NameOf(GetParam())) + " at mutating call " + std::to_string(n));
    fs::remove_all(fixture.InstallDir());
    fs::copy(pristine, fixture.InstallDir(), fs::copy_options::recursive);

    RunOptions first;
    first.input = "yes\nno\n";
    first.environment = quick;
    first.environment.push_back(arm + std::to_string(n));
    const RunResult faulted = fixture.RunUpdater({}, first);
    const bool fired = GetParam() == Fault::Failure ? faulted.error.find(kFailedLine) != std::string::npos
                                                    : faulted.exitCode == FaultInjectingFileSystem::kStopExitCode;
    if (!fired) {
      // No call N is left: the run went through untouched.
      EXPECT_EQ(faulted.exitCode, 1) << faulted.error;
      EXPECT_TRUE(SameTree(fixture.InstalledGame(), Third())) << faulted.error;
      EXPECT_EQ(fixture.RecordVersion(), "800300");
      break;
    }
    ++faults;

    RunOptions again;
    again.input = "yes\nyes\nno\n";
    again.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
    const RunResult rerun = fixture.RunUpdater({}, again);
    ASSERT_EQ(rerun.exitCode, 1) << rerun.error;
    ASSERT_TRUE(SameTree(fixture.InstalledGame(), Third())) << faulted.error << rerun.error;
    ASSERT_EQ(fixture.RecordVersion(), "800300") << rerun.error;
    ASSERT_FALSE(fs::exists(fixture.InstallDir() + "/PPF.xml"));
    ASSERT_FALSE(fs::exists(fixture.InstallDir() + "/tempPatch"));
  }
  std::cout << NameOf(GetParam()) << " at " << faults << " calls, each finished by the next run\n";
  EXPECT_GT(faults, 20);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReleaseChainCrashTest, ::testing::Values(Fault::Stop, Fault::PowerCut, Fault::Failure),
                         [](const ::testing::TestParamInfo<Fault>& param) { return std::string(NameOf(param.param)); });

}  // namespace
}  // namespace twk::test
