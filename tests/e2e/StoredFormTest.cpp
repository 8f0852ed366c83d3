// Releases in the stored form of older publishers, written here byte by byte from the format (not
// by our own writer), are applied to the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/support/E2e.h"
#include "fakes/LzmaPeers.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

struct StoredRelease {
  const char* what;
  // Entries of patch_1.dat, as name and data (an LZMA stream, or nothing).
  std::vector<std::pair<std::string, std::string>> entries;
  std::string fileChanges;  // the entries of FileChanges
  std::string spaceRequirement;
};

std::string Description(const StoredRelease& release) {
  return "<?xml version=\"1.0\"?>\n<HaldenRavuPatch>\n    <FileChanges>\n" + release.fileChanges +
         "    </FileChanges>\n    <DirectoryChanges/>\n    <RegistryChanges/>\n    <RegistryGroupChanges/>\n"
         "    <RegistryHive>HKEY_CURRENT_USER</RegistryHive>\n"
         "    <RegistryPath>SOFTWARE\\Quillmark\\Tarnwick</RegistryPath>\n"
         "    <SpaceRequirement>" +
         release.spaceRequirement + "</SpaceRequirement>\n</HaldenRavuPatch>\n";
}

TEST(StoredFormTest, ReleasesOfTheStoredFormAreAppliedToTheEnd) {
  TempDir work;
  const std::string added = PseudoRandomBytes(50000, 7);
  const std::string second = "second file\n";
  const std::string addedLzma = CompressWithPeer(LzmaPeer::Xz, added, work.Path());
  const std::string secondLzma = CompressWithPeer(LzmaPeer::Lzmp, second, work.Path());
  const std::string both = "        <new Path=\"data\\added.bin\" File=\"patch_1.dat\"/>\n"
                           "        <new Path=\"data\\second.txt\" File=\"patch_1.dat\"/>\n";
  const StoredRelease releases[] = {
      // An entry of data size 0 counts as not found; the entries around it are read.
      {"an entry of data size 0 between two", {{"data\\added.bin", addedLzma}, {"unused", ""}, {"data\\second.txt", secondLzma}},
       both, "1048576"},
      // A failed deletion is ignored: here a FileChanges delete that names a folder.
      {"a file deletion that names a folder", {{"data\\added.bin", addedLzma}, {"data\\second.txt", secondLzma}},
       both + "        <delete Path=\"locale\"/>\n", "1048576"},
      // SpaceRequirement sizes only the free-space check.
      {"a space requirement far below the output", {{"data\\added.bin", addedLzma}, {"data\\second.txt", secondLzma}}, both,
       "16"},
  };
  for (const StoredRelease& release : releases) {
    SCOPED_TRACE(release.what);
    TempDir dir;
    UpdaterFixture fixture(dir.Path());
    Tree old = OldGameTree();
    old["locale/en.txt"] = "hello\n";
    fixture.Install(old, "590000");
    const std::string folder = fixture.PublishDir() + "/patch_581582_600100";
    fs::create_directories(folder);
    WriteFileBytes(fixture.PublishDir() + "/version.txt", "600100\n");
    WriteFileBytes(folder + "/patchinfo.xml", Description(release));
    std::string archive;
    for (const auto& [name, data] : release.entries) archive += ArchiveEntryBytes(name, data);
    WriteFileBytes(folder + "/patch_1.dat", archive);
    fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);

    RunOptions options;
    options.input = "yes\nno\n";
    options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
    const RunResult run = fixture.RunUpdater({}, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_EQ(fixture.RecordVersion(), "600100") << run.error << ReadFileBytes(fixture.LogFile());
    Tree expected = old;
    expected["data/added.bin"] = added;
    expected["data/second.txt"] = second;
    EXPECT_TRUE(SameTree(fixture.InstalledGame(), expected));
    EXPECT_FALSE(fs::exists(fixture.InstallDir() + "/tempPatch"));
  }
}

}  // namespace
}  // namespace twk::test
