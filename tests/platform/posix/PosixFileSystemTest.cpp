/*
 * Checks, on real files in a temporary folder, which permissions a file has after a replacing
 * rename and which names a wildcard listing returns.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "fakes/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

// The mask drops the file type bits from st_mode, so the result compares directly with the octal
// values given to chmod.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A patched program is a new file moved over the old one; it must stay runnable.
TEST(PosixFileSystemTest, ReplacingFileTakesOverThePermissionsOfTheReplacedOne) {
  test::TempDir dir;
  FileSystem& files = test::DiskFiles();
  test::WriteFileBytes(dir.File("game"), "old");
  // The two files get different modes, 0750 and 0600, so the result shows whose permissions
  // survived.
  ASSERT_EQ(::chmod(dir.File("game").c_str(), 0750), 0);
  test::WriteFileBytes(dir.File("staged"), "new");
  ASSERT_EQ(::chmod(dir.File("staged").c_str(), 0600), 0);
  ASSERT_TRUE(files.RenameReplacing(dir.File("staged"), dir.File("game")));
  EXPECT_EQ(test::ReadFileBytes(dir.File("game")), "new");
  EXPECT_EQ(ModeOf(dir.File("game")), 0750u);

  // Nothing is replaced: the moved file keeps its own.
  test::WriteFileBytes(dir.File("added"), "x");
  ASSERT_EQ(::chmod(dir.File("added").c_str(), 0640), 0);
  ASSERT_TRUE(files.RenameReplacing(dir.File("added"), dir.File("moved")));
  EXPECT_EQ(ModeOf(dir.File("moved")), 0640u);
}

TEST(PosixFileSystemTest, WildcardsMatchAsOnWindows) {
  test::TempDir dir;
  for (const char* name : {"patch_1.dat", "PATCH2.DAT", "patch_tmp", "patchinfo.xml", "other.dat", "tmp_x"}) {
    test::WriteFileBytes(dir.File(name), "x");
  }
  struct Case {
    const char* pattern;
    std::set<std::string> expected;
  };
  // Letter case is ignored, and "*.*" also takes names without a dot, such as patch_tmp. "?"
  // stands for one character: patch?.dat takes PATCH2.DAT but not patch_1.dat, which has two
  // there.
  const Case cases[] = {
      {"patch*.*", {"patch_1.dat", "PATCH2.DAT", "patch_tmp", "patchinfo.xml"}},
      {"*.dat", {"patch_1.dat", "PATCH2.DAT", "other.dat"}},
      {"tmp_*.*", {"tmp_x"}},
      {"patch?.dat", {"PATCH2.DAT"}},
  };
  for (const Case& c : cases) {
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(test::DiskFiles().ListDirectory(dir.Path(), c.pattern, &entries));
    // Compared as a set, so the order of the listing does not matter.
    std::set<std::string> names;
    for (const DirectoryEntry& e : entries) names.insert(e.name);
    EXPECT_EQ(names, c.expected) << c.pattern;
  }
}

}  // namespace
}  // namespace twk
