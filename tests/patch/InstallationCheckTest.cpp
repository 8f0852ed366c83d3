/*
 * Compares an installation on disk with a manifest, once by size alone and once with hashes. One
 * folder holds a file for each outcome: intact, missing, of another size, edited at the same size,
 * unreadable, and replaced by a folder. The same manifest serves both runs, so the two expected
 * lists show what hashing adds. The differences also feed the checks of their printed
 * descriptions.
 */
#include "patch/InstallationCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fakes/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

using test::WriteFileBytes;

TEST(InstallationCheckTest, FindsMissingResizedAndChangedFiles) {
  test::TempDir dir;
  PatchManifest manifest;
  manifest.hasManifest = true;
  const std::pair<const char*, const char*> files[] = {
      {"same.txt", "same"}, {"sub\\deep\\kept.bin", "kept"}, {"missing.txt", "gone"},
      {"longer.txt", "abc"}, {"edited.txt", "abcd"},  {"linked.txt", "link"},
      {"empty.txt", ""},     {"folder", "was a file"}};
  // The manifest separates folders with backslashes, while the files below are written with
  // slashes; the check has to bring the two together.
  for (const auto& [path, bytes] : files) manifest.files[path] = {static_cast<int64_t>(std::string(bytes).size()), Sha256Of(bytes)};
  WriteFileBytes(dir.File("same.txt"), "same");
  WriteFileBytes(dir.File("sub/deep/kept.bin"), "kept");
  WriteFileBytes(dir.File("longer.txt"), "abcdef");
  WriteFileBytes(dir.File("edited.txt"), "abXd");
  // Holds the very bytes expected of linked.txt, so following the link would find nothing wrong.
  WriteFileBytes(dir.File("target.txt"), "link");
#ifdef _WIN32
  // Wine makes no links: a file that another open keeps to itself cannot be read either.
  WriteFileBytes(dir.File("linked.txt"), "link");
  // The handle must stay open until both checks are done, as closing it would make the file
  // readable again.
  const std::unique_ptr<File> held = test::DiskFiles().OpenFile(
      dir.File("linked.txt"), {FileAccess::Read, FileSharing::None, FileCreation::OpenExisting});
  ASSERT_NE(held, nullptr);
#else
  std::filesystem::create_symlink(dir.File("target.txt"), dir.File("linked.txt"));
#endif
  WriteFileBytes(dir.File("empty.txt"), "");
  // A folder stands where the manifest expects a file, which is reported as missing and not as a
  // wrong size.
  WriteFileBytes(dir.File("folder/inside.txt"), "x");
  WriteFileBytes(dir.File("unlisted.txt"), "the player's own file");

  FileSystem& fs = test::DiskFiles();
  // Without hashes edited.txt passes, since "abXd" is as long as "abcd", and linked.txt is not
  // noticed either.
  const std::vector<InstallationDifference> quick = CheckInstallation(fs, dir.Path(), manifest, {});
  // The numbers are the expected size and the one found, with -1 where there is no file. The list
  // is sorted by path, not by kind of difference.
  const std::vector<InstallationDifference> expectedQuick = {
      {"folder", InstalledState::Missing, 10, -1},
      {"longer.txt", InstalledState::WrongSize, 3, 6},
      {"missing.txt", InstalledState::Missing, 4, -1},
  };
  EXPECT_EQ(quick, expectedQuick);

  int64_t hashed = 0;
  InstallationCheckOptions full;
  full.hashes = true;
  // The callback gets the bytes read since its last call, not a running total, so they are added
  // up.
  full.progress = [&](int64_t bytes) { hashed += bytes; };
  const std::vector<InstallationDifference> thorough = CheckInstallation(fs, dir.Path(), manifest, full);
  const std::vector<InstallationDifference> expectedThorough = {
      {"edited.txt", InstalledState::Changed, 4, 4},
      {"folder", InstalledState::Missing, 10, -1},
      {"linked.txt", InstalledState::Unreadable, 4, 4},
      {"longer.txt", InstalledState::WrongSize, 3, 6},
      {"missing.txt", InstalledState::Missing, 4, -1},
  };
  EXPECT_EQ(thorough, expectedThorough);
  EXPECT_EQ(hashed, 4 + 4 + 4) << "same, kept and edited are read; the rest fail before";
  // Sums the sizes the manifest states, 33 bytes, including files that are missing or damaged on
  // disk.
  EXPECT_EQ(ManifestBytes(manifest), 4 + 4 + 4 + 3 + 4 + 4 + 0 + 10);

  EXPECT_EQ(DescribeDifference(expectedThorough[0]), "edited.txt: changed (SHA-256 differs)");
  EXPECT_EQ(DescribeDifference(expectedThorough[1]), "folder: missing");
  EXPECT_EQ(DescribeDifference(expectedThorough[2]), "linked.txt: cannot be read");
  EXPECT_EQ(DescribeDifference(expectedThorough[3]), "longer.txt: 6 bytes where 3 are expected");
}

}  // namespace
}  // namespace twk
