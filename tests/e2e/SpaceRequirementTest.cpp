// The space a patch states that it needs, against what a real update of many small files in many
// folders takes on the disk, measured with du where the working folders hold the most: when every
// file is staged, just before the first of them is moved into the installation.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "e2e/support/E2e.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/TempDir.h"
#include "patch/PatchInfoFile.h"

namespace twk::test {
namespace {

constexpr int kFoldersEach = 500;  // of changed files, and as many of added ones
constexpr int kFilesPerFolder = 4;

std::string FileName(const std::string& folder, int folderIndex, int file) {
  return folder + std::to_string(folderIndex) + "/file" + std::to_string(file) + ".dat";
}

// 2,000 files of 1 to 3 KB in 500 folders.
Tree OldTree() {
  Tree tree;
  for (int d = 0; d < kFoldersEach; ++d) {
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const unsigned seed = static_cast<unsigned>(d * kFilesPerFolder + f);
      tree[FileName("maps", d, f)] = PseudoRandomBytes(1000 + (seed * 37) % 2000, seed);
    }
  }
  return tree;
}

// Every file of OLD changed in a few bytes (most travel as deltas), and 2,000 files in 500 new
// folders: 4,000 staged files in 1,000 folders.
Tree NewTree() {
  Tree tree = OldTree();
  for (auto& [path, bytes] : tree) bytes.replace(bytes.size() / 2, 6, "edited");
  for (int d = 0; d < kFoldersEach; ++d) {
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const unsigned seed = static_cast<unsigned>(100000 + d * kFilesPerFolder + f);
      tree[FileName("added", d, f)] = PseudoRandomBytes(500 + (seed * 53) % 2500, seed);
    }
  }
  return tree;
}

// What du says the folder takes on the disk, in bytes.
int64_t DiskUsage(const std::string& folder) {
  const RunResult du = RunPeer("du", {"-s", "-B1", folder});
  if (du.exitCode != 0) throw std::runtime_error("du failed: " + du.error);
  return std::stoll(du.output);
}

TEST(SpaceRequirementTest, ManySmallFilesInManyFoldersTakeNoMoreThanStated) {
  TempDir dir;
  UpdaterFixture fixture(dir.Path());
  const Tree oldTree = OldTree();
  const Tree newTree = NewTree();
  fixture.Install(oldTree, "590000");
  fixture.PublishPatch(oldTree, newTree, "600100");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  PatchInfoFile description;
  description.Load(test::DiskFiles(), fixture.PublishDir() + "/patch_581582_600100/patchinfo.xml");
  const int64_t stated = description.GetSpaceRequirement();
  const int64_t before = DiskUsage(fixture.InstallDir());

  RunOptions staged;
  staged.input = "yes\nno\n";
  staged.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1", "TWK_TEST_STOP_AT_STAGED_MOVE=1"};
  const RunResult stopped = fixture.RunUpdater({}, staged);
  ASSERT_EQ(stopped.exitCode, FaultInjectingFileSystem::kStopExitCode) << stopped.error;
  const int64_t working = DiskUsage(fixture.InstallDir() + "/tempPatch");
  const int64_t atPeak = DiskUsage(fixture.InstallDir()) - before;

  RunOptions finish;
  finish.input = "yes\nno\n";
  finish.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
  const RunResult finished = fixture.RunUpdater({}, finish);
  ASSERT_EQ(finished.exitCode, 1) << finished.error;
  ASSERT_EQ(fixture.RecordVersion(), "600100") << finished.error;
  EXPECT_TRUE(SameTree(fixture.InstalledGame(), newTree));
  const int64_t afterwards = DiskUsage(fixture.InstallDir()) - before;

  std::cout << "stated " << stated << " bytes; the working folders took " << working
            << " at their peak, the installation grew by " << atPeak << " then and by " << afterwards
            << " in the end\n";
  EXPECT_GE(stated, working);
  EXPECT_GE(stated, atPeak);
  EXPECT_GE(stated, afterwards);
}

}  // namespace
}  // namespace twk::test
