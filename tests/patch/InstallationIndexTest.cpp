#include "patch/InstallationIndex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fakes/TempDir.h"
#include "io/Path.h"
#include "patch/InstallationCheck.h"
#include "platform/Platform.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::WriteFileBytes;

std::string Folder(const test::TempDir& dir) {
  std::string folder = JoinPath(dir.Path(), std::string());
  folder.pop_back();
  return folder;
}

// Sets a file's modification time back, as a file that has not changed for a while has it.
void Age(const std::string& path) {
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

TEST(InstallationIndexTest, ChecksHashOnlyWhatLooksDifferent) {
  test::TempDir dir;
  const std::string install = Folder(dir);
  PatchManifest manifest;
  manifest.hasManifest = true;
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFileBytes(dir.File(name), std::string("content of ") + name);
    manifest.files[name] = {static_cast<int64_t>(std::string("content of ").size() + 5), Sha256Of(std::string("content of ") + name)};
  }
  // ctime cannot be set back: the index is written a moment later than the files were, as after a
  // check that took its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  FileSystem& files = test::DiskFiles();
  InstallationIndex first;
  InstallationCheckOptions options;
  options.hashes = true;
  options.verified = &first;
  int64_t hashed = 0;
  options.hashed = &hashed;
  ASSERT_TRUE(CheckInstallation(files, install, manifest, options).empty());
  EXPECT_EQ(hashed, 3);
  first.version = "600100";
  first.complete = true;
  ASSERT_TRUE(first.Save(test::DiskFiles(), install));

  InstallationIndex index;
  ASSERT_TRUE(index.Load(files, install));
  EXPECT_EQ(index.version, "600100");
  EXPECT_TRUE(index.complete);
  EXPECT_EQ(index.files, first.files);
  EXPECT_EQ(index.AsManifest().files, manifest.files);

  // b.txt rewritten with other bytes of the same size: its stamp gives it away; the others are
  // vouched for and not read.
  WriteFileBytes(dir.File("b.txt"), "CONTENT OF b.txt");
  Age(dir.File("b.txt"));
  options.index = &index;
  InstallationIndex second;
  options.verified = &second;
  hashed = 0;
  const std::vector<InstallationDifference> damage = CheckInstallation(files, install, manifest, options);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].path, "b.txt");
  EXPECT_EQ(damage[0].state, InstalledState::Changed);
  EXPECT_EQ(hashed, 1);
  EXPECT_EQ(second.files.count("b.txt"), 0u);
  EXPECT_EQ(second.files.size(), 2u);

  // An entry for other bytes than the manifest states vouches for nothing.
  PatchManifest other = manifest;
  other.files["a.txt"].sha256 = Sha256Of("another version");
  hashed = 0;
  EXPECT_EQ(CheckInstallation(files, install, other, options).size(), 2u);
  EXPECT_EQ(hashed, 2);
}

TEST(InstallationIndexTest, AFileChangedJustBeforeTheIndexIsReadAgain) {
  test::TempDir dir;
  const std::string install = Folder(dir);
  WriteFileBytes(dir.File("a.txt"), "fresh");
  FileSystem& files = test::DiskFiles();
  InstallationIndex index;
  index.files["a.txt"] = {{5, Sha256Of("fresh")}, *files.StampOf(JoinPath(install, "a.txt"))};
  ASSERT_TRUE(index.Save(test::DiskFiles(), install));
  InstallationIndex loaded;
  ASSERT_TRUE(loaded.Load(files, install));
  EXPECT_FALSE(loaded.Vouches("a.txt", {5, Sha256Of("fresh")}, *files.StampOf(JoinPath(install, "a.txt"))));
}

TEST(InstallationIndexTest, WhatDoesNotReadIsAnEmptyIndex) {
  const std::string hash = Sha256Hex(Sha256Of("x"));
  const std::string cases[] = {
      "",
      "another file\n",
      "twk-installation-index 1\n" + hash + " 1 2 3 4 5\n",           // no path
      "twk-installation-index 1\n" + hash + " 1 2 3 4 5 ..\\up.txt\n",  // a path that climbs out
      "twk-installation-index 1\nabc 1 2 3 4 5 a.txt\n",                // not a digest
      "twk-installation-index 1\n" + hash + " -1 2 3 4 5 a.txt\n",      // a negative size
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    WriteFileBytes(dir.File(InstallationIndex::kFileName), text);
    InstallationIndex index;
    EXPECT_FALSE(index.Load(test::DiskFiles(), Folder(dir)));
    EXPECT_TRUE(index.files.empty());
  }
}

}  // namespace
}  // namespace twk
