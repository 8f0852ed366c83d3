/*
 * Checks the path helpers, most of which work on the text alone, and then the deletion of real
 * folders. Either slash is accepted as a separator and backslashes come out, unless the caller
 * names another separator. The confinement checks decide whether a relative path stays within its
 * folder, and the stricter one also refuses a path that ends at the folder itself.
 */
#include "io/Path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/TempDir.h"

namespace twk {
namespace {

struct JoinCase {
  const char* base;
  const char* name;
  const char* expected;
};

// Separators at the joint are dropped and exactly one is put in, so two backslashes on each side
// still give one. A leading separator of the base is kept. An empty part does not suppress the
// joint: "base" and "" give "base\".
TEST(PathTest, JoinPathNormalizesSeparatorsOfBothParts) {
  const JoinCase cases[] = {
      {"C:\\Games\\Tarnwick", "MP", "C:\\Games\\Tarnwick\\MP"},
      {"C:/Games/Tarnwick/", "/MP/", "C:\\Games\\Tarnwick\\MP"},
      {"/home/ann/Games/Tarnwick", "MP", "\\home\\ann\\Games\\Tarnwick\\MP"},
      {"", "version.txt", "\\version.txt"},
      {"base\\\\", "\\\\a/b", "base\\a\\b"},
      {"base", "", "base\\"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinPath(c.base, c.name), c.expected) << c.base << " + " << c.name;
  }
  // The chosen separator replaces those inside both parts as well, and the double slash after
  // "http:" survives.
  EXPECT_EQ(JoinPathWith("http://host/x\\", "a\\b", '/'), "http://host/x/a/b");
}

TEST(PathTest, FileNameAndDirectoryOf) {
  struct Case {
    const char* path;
    const char* file;
    const char* directory;
  };
  const Case cases[] = {
      {"C:/game/data/x.bin", "x.bin", "C:\\game\\data"},
      {"x.bin", "x.bin", ""},
      {"dir\\", "", "dir"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNameOf(c.path), c.file) << c.path;
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
  }
}

TEST(PathTest, ConfinedRelativePaths) {
  struct Case {
    const char* path;
    bool confined;
  };
  // What counts is whether ".." ever climbs above the start: "a\..\b" goes 1, 0, 1 levels deep and
  // passes, "a\..\..\x" reaches -1 and fails. Rooted, drive and empty paths fail outright.
  const Case cases[] = {
      {"data\\a.pak", true},     {"a/./b", true},           {"a\\..\\b", true},
      {"..\\x", false},          {"a\\..\\..\\x", false},   {"\\etc\\passwd", false},
      {"/etc/passwd", false},    {"C:\\Windows", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsConfinedRelativePath(c.path), c.confined) << c.path;
  }
  // Paths that are acted on must name something inside, not the folder itself.
  for (const char* itself : {".", "a\\..", "./", "a/b/../.."}) {
    EXPECT_TRUE(IsConfinedRelativePath(itself)) << itself;
    EXPECT_FALSE(IsConfinedEntryPath(itself)) << itself;
  }
  EXPECT_TRUE(IsConfinedEntryPath("a\\..\\b"));
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

TEST(PathTest, DeleteDirectory) {
  test::TempDir dir;
  // An empty path is refused with either flag, before any real folder is tried.
  EXPECT_FALSE(DeleteDirectory(test::DiskFiles(), "", true));
  EXPECT_FALSE(DeleteDirectory(test::DiskFiles(), "", false));
  test::WriteFileBytes(dir.File("full/sub/a.txt"), "a");
  EXPECT_FALSE(DeleteDirectory(test::DiskFiles(), dir.File("full"), false));  // not empty
  // The refused call must not have removed part of the content.
  EXPECT_TRUE(std::filesystem::exists(dir.File("full/sub/a.txt")));
  EXPECT_TRUE(DeleteDirectory(test::DiskFiles(), dir.File("full"), true));
  EXPECT_FALSE(std::filesystem::exists(dir.File("full")));
  std::filesystem::create_directory(dir.File("empty"));
  EXPECT_TRUE(DeleteDirectory(test::DiskFiles(), dir.File("empty"), false));
  EXPECT_FALSE(std::filesystem::exists(dir.File("empty")));
}

}  // namespace
}  // namespace twk
