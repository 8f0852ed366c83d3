/*
 * Checks how a build folder is read and how two such readings become a patch plan. The scan tests
 * write small trees into a temporary folder and expect ScanTree to list them sorted, or to throw
 * with the tree's label in the message. NameProblem and FoldCase are tested directly on strings.
 * The plan test touches no disk: it builds two trees by hand and checks which list of the plan
 * each path lands in.
 */
#include "twk-mkpatch/TreeScan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "twk-mkpatch/PatchPlan.h"

namespace twk::mkpatch {
namespace {

using test::TempDir;
using test::WriteFileBytes;

TEST(TreeScanTest, NameProblems) {
  struct Case {
    const char* name;
    bool acceptable;
  };
  // Device names are refused with an extension too, as in "con.txt", but "console.txt" merely
  // starts like one. The last name spells "/" (0x2F) as the two bytes C0 AF, which UTF-8 forbids.
  const Case cases[] = {
      {"game.dll", true},          {"Ünïcödé файл.pak", true}, {".hidden", true},
      {"back\\slash", false},      {"colon:name", false},      {"star*", false},
      {"tab\tname", false},        {"trailing.", false},       {"trailing ", false},
      {"NUL", false},              {"con.txt", false},         {"com7.log", false},
      {"console.txt", true},       {"com0", true},             {"bad\xff utf8", false},
      {"\xc0\xaf overlong", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameProblem(c.name).empty(), c.acceptable) << c.name;
  }
}

TEST(TreeScanTest, FoldCaseMatchesWindowsForCommonScripts) {
  // The sigma pair ends in different small letters, σ inside a word and ς at its end, and both
  // must fold to the same text.
  const char* pairs[][2] = {{"Data", "dATA"}, {"ÄÖÜ", "äöü"}, {"Łódź", "łÓDŹ"}, {"ΣΊΣ", "σίς"}, {"Файл", "фАЙЛ"}};
  for (auto& p : pairs) EXPECT_EQ(FoldCase(p[0]), FoldCase(p[1])) << p[0];
  // Folding does not expand a letter into several, so these stay two different file names.
  EXPECT_NE(FoldCase("ß"), FoldCase("ss"));
  EXPECT_NE(FoldCase("a"), FoldCase("b"));
}

TEST(TreeScanTest, ListsFilesAndFoldersSortedWithBackslashes) {
  TempDir dir;
  WriteFileBytes(dir.File("b.txt"), "bb");
  WriteFileBytes(dir.File("a/z.bin"), "z");
  WriteFileBytes(dir.File("a/sub/y"), "");
  std::filesystem::create_directories(dir.File("empty"));
  BuildTree tree = ScanTree(test::DiskFiles(), dir.Path(), "NEW");
  ASSERT_EQ(tree.files.size(), 3u);
  EXPECT_EQ(tree.files[0].path, "a\\sub\\y");
  EXPECT_EQ(tree.files[0].size, 0);
  EXPECT_EQ(tree.files[1].path, "a\\z.bin");
  EXPECT_EQ(tree.files[2].path, "b.txt");
  EXPECT_EQ(tree.files[2].size, 2);
  // Parent folders are listed in their own right, and so is a folder without files.
  EXPECT_EQ(tree.directories, (std::vector<std::string>{"a", "a\\sub", "empty"}));
}

TEST(TreeScanTest, RefusesWhatAnInstallationCannotHold) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> make;
    const char* messagePart;
  };
  const Case cases[] = {
      {"missing tree", [](const TempDir&) {}, "is not a folder"},
// A Windows file system holds none of these trees (and Wine makes no symbolic links).
#ifndef _WIN32
      {"symbolic link",
       [](const TempDir& d) {
         WriteFileBytes(d.File("tree/real"), "x");
         std::filesystem::create_symlink("real", d.File("tree/link"));
       },
       "link of the NEW tree: it is a symbolic link"},
      {"backslash", [](const TempDir& d) { WriteFileBytes(d.File("tree/a\\b"), "x"); }, "backslash"},
      {"case collision",
       [](const TempDir& d) {
         WriteFileBytes(d.File("tree/Sub/Readme.txt"), "1");
         WriteFileBytes(d.File("tree/Sub/README.TXT"), "2");
       },
       "letter case"},
      {"folder and file colliding",
       [](const TempDir& d) {
         WriteFileBytes(d.File("tree/maps/x"), "1");
         WriteFileBytes(d.File("tree/MAPS"), "2");
       },
       "letter case"},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The tree folder exists only if the case makes it, so the first case scans a path that is not
    // there.
    c.make(dir);
    try {
      ScanTree(test::DiskFiles(), dir.File("tree"), "NEW");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.messagePart), std::string::npos) << c.what << ": " << e.Message();
      EXPECT_NE(e.Message().find("NEW"), std::string::npos) << e.Message();
    }
  }
}

TEST(PatchPlanTest, SortsPathsIntoChanges) {
  BuildTree oldTree{"old", {{"a", 1}, {"gone", 1}, {"same", 1}, {"x", 1}}, {"dir", "dir\\old", "y"}};
  BuildTree newTree{"new", {{"a", 2}, {"fresh", 3}, {"same", 1}, {"y\\file", 1}}, {"dir", "x", "y"}};
  PatchPlan plan = PlanChanges(oldTree, newTree);
  ASSERT_EQ(plan.common.size(), 2u);
  // Common means present in both trees, whether or not the size changed: "a" goes from 1 to 2
  // bytes, "same" stays at 1. The size kept is that of the new tree.
  EXPECT_EQ(plan.common[0].path, "a");
  EXPECT_EQ(plan.common[0].size, 2);
  EXPECT_EQ(plan.common[1].path, "same");
  ASSERT_EQ(plan.added.size(), 2u);
  EXPECT_EQ(plan.added[0].path, "fresh");
  EXPECT_EQ(plan.added[1].path, "y\\file");
  // "x" turns from a file into a folder: deleted as a file, created as a folder.
  EXPECT_EQ(plan.deletedFiles, (std::vector<std::string>{"gone", "x"}));
  // Only "dir\\old" goes: "dir" and "y" are still folders in the new tree.
  EXPECT_EQ(plan.deletedDirectories, (std::vector<std::string>{"dir\\old"}));
  EXPECT_EQ(plan.newDirectories, (std::vector<std::string>{"x"}));

  // Without an old tree every file counts as added and every folder as new.
  PatchPlan build = PlanBuild(newTree);
  EXPECT_TRUE(build.common.empty());
  EXPECT_EQ(build.added.size(), 4u);
  EXPECT_EQ(build.newDirectories, newTree.directories);
}

}  // namespace
}  // namespace twk::mkpatch
