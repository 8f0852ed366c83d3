#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A patched program is a new file moved over the old one; it must stay runnable.
TEST(PosixFileSystemTest, ReplacingFileTakesOverThePermissionsOfTheReplacedOne) {
  test::TempDir dir;
  FileSystem& files = *GetPlatform().files;
  test::WriteFileBytes(dir.File("game"), "old");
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

}  // namespace
}  // namespace twk
