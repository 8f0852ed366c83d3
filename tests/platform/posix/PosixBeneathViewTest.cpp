/*
 * Exercises the file system returned by Beneath, which confines its calls to one root folder,
 * against real files, links and FIFOs in temporary folders. The tests plant entries directly on
 * the disk, make calls through the view, then look at the disk again, mostly with Tree or
 * ReadFileBytes, so a call that reports failure but still changed something is caught. Where a
 * path is turned down, RefusalOf gives the reason and DescribeRefusal the wording. The fixture
 * keeps a listing of a folder outside the root to compare with after the calls; the later tests
 * build their own roots for aliases, letter case and FIFOs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/TempDir.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

// The form the core writes: "\" separators.
std::string Windows(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Lists the paths below root, relative to it. They are sorted because directory iteration has no
// fixed order. A link to a folder is listed as an entry but not entered, which is the iterator's
// default.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) names.push_back(fs::relative(e.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// True only if the file opened and every byte was written; a short write counts as failure.
bool Write(FileSystem& files, const std::string& path, const std::string& bytes,
           FileCreation creation = FileCreation::CreateAlways) {
  std::unique_ptr<File> f = files.OpenFile(path, {FileAccess::Write, FileSharing::None, creation});
  return f && f->Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
}

std::string Read(FileSystem& files, const std::string& path) {
  std::unique_ptr<File> f = files.OpenFile(path, {});
  if (!f) return "<none>";
  std::string bytes(static_cast<size_t>(f->Size()), '\0');
  f->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// An installation whose MP/data is a link to a folder outside it, and an outside folder with a
// file and a tree the view must never reach.
class BeneathViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.File("game");
    outside_ = dir_.File("outside");
    fs::create_directories(root_ + "/MP/real");
    fs::create_directories(outside_ + "/patched/deep");
    test::WriteFileBytes(outside_ + "/x", "outside");
    test::WriteFileBytes(outside_ + "/patched/deep/y", "outside");
    test::WriteFileBytes(root_ + "/MP/real/file.TXT", "inside");
    fs::create_directory_symlink(outside_, root_ + "/MP/data");
    view_ = test::DiskFiles().Beneath(Windows(root_));
    // Taken last, once the outside folder is complete; a listing made earlier would differ from
    // the later ones without any call having done harm.
    before_ = Tree(outside_);
  }

  // The listing shows entries added or removed anywhere in the outside folder, and the bytes of x
  // show an overwrite that leaves the names as they were.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(Tree(outside_), before_);
    EXPECT_EQ(test::ReadFileBytes(outside_ + "/x"), "outside");
  }

  // Declared first and so destroyed last, after the view that works inside it.
  test::TempDir dir_;
  std::string root_;
  std::string outside_;
  std::unique_ptr<FileSystem> view_;
  std::vector<std::string> before_;
};

TEST_F(BeneathViewTest, ALinkOnTheWayFailsEveryCallAndTouchesNothing) {
  FileSystem& v = *view_;
  const std::string in = Windows(root_ + "/MP/data");
  struct Case {
    const char* what;
    std::function<bool()> call;
    // The path to ask RefusalOf about. For the renames it is the side that goes through the link,
    // and for the unique file, whose call is given just a folder, it is a made-up name in that
    // folder.
    std::string path;
  };
  std::vector<DirectoryEntry> entries;
  // Each call is turned into a bool that is true when the operation got through, so one loop can
  // expect false from all of them.
  const Case cases[] = {
      {"write", [&] { return Write(v, in + "\\x", "evil"); }, in + "\\x"},
      {"create new", [&] { return Write(v, in + "\\new", "evil", FileCreation::CreateNew); }, in + "\\new"},
      {"read", [&] { return v.OpenFile(in + "\\x", {}) != nullptr; }, in + "\\x"},
      {"exists", [&] { return v.PathExists(in + "\\x"); }, in + "\\x"},
      {"size", [&] { return v.FileSize(in + "\\x").has_value(); }, in + "\\x"},
      {"is folder", [&] { return v.IsDirectory(in + "\\patched"); }, in + "\\patched"},
      {"make folders", [&] { return v.MakeDirectories(in + "\\patched\\new"); }, in + "\\patched\\new"},
      {"remove file", [&] { return v.RemoveFile(in + "\\x"); }, in + "\\x"},
      {"remove tree", [&] { return v.RemoveTree(in + "\\patched"); }, in + "\\patched"},
      {"remove folder", [&] { return v.RemoveEmptyDirectory(in + "\\patched\\deep"); }, in + "\\patched\\deep"},
      {"rename out of it", [&] { return v.RenameReplacing(in + "\\x", Windows(root_ + "/MP/stolen")); }, in + "\\x"},
      {"rename into it", [&] { return v.RenameReplacing(Windows(root_ + "/MP/real/file.TXT"), in + "\\x"); }, in + "\\x"},
      {"list", [&] { return v.ListDirectory(in + "\\patched", "*", &entries); }, in + "\\patched"},
      {"unique file", [&] { return !v.CreateUniqueFile(in, "tmp_").empty(); }, in + "\\tmp_"},
      {"through a nested view", [&] { return v.Beneath(in + "\\patched")->PathExists(in + "\\patched\\deep"); },
       in + "\\patched\\deep"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.what;
    ExpectOutsideUntouched();
    std::optional<PathRefusal> refusal = v.RefusalOf(c.path);
    // Stops the test on an empty optional, which the next lines would otherwise dereference.
    ASSERT_TRUE(refusal) << c.what;
    EXPECT_EQ(refusal->reason, PathRefusal::Reason::Link) << c.what;
    // The refusal names the component that is the link, not the path asked for: a request for
    // MP\data\patched\deep still reports MP/data.
    EXPECT_EQ(refusal->path, root_ + "/MP/data") << c.what;
    // Both paths as the system writes them, however the view was given its root.
    EXPECT_EQ(DescribeRefusal(*refusal), root_ + "/MP/data is a symbolic link; links are not followed below " + root_)
        << c.what;
  }
  // The refused renames must leave the inside file in place and no new name behind.
  EXPECT_EQ(test::ReadFileBytes(root_ + "/MP/real/file.TXT"), "inside");
  EXPECT_FALSE(fs::exists(root_ + "/MP/stolen"));
}

TEST_F(BeneathViewTest, ALinkAsTheLastComponentIsTheLinkItself) {
  fs::create_symlink(outside_ + "/x", root_ + "/MP/real/linked.txt");
  FileSystem& v = *view_;
  const std::string file = Windows(root_ + "/MP/real/linked.txt");
  const std::string folder = Windows(root_ + "/MP/data");

  EXPECT_FALSE(Write(v, file, "evil"));
  EXPECT_EQ(Read(v, file), "<none>");
  EXPECT_FALSE(v.FileSize(file));
  // The link is an entry in a real folder, so it exists, although it can neither be opened nor
  // measured. In the test above, x lay behind a link and was reported as not existing.
  EXPECT_TRUE(v.PathExists(file));
  EXPECT_FALSE(v.IsDirectory(folder));
  std::vector<DirectoryEntry> entries;
  EXPECT_FALSE(v.ListDirectory(folder, "*", &entries));
  // A link to a folder does not pass for a folder that is already there.
  EXPECT_FALSE(v.MakeDirectories(folder));
  ASSERT_TRUE(v.RefusalOf(file));
  EXPECT_EQ(v.RefusalOf(file)->path, root_ + "/MP/real/linked.txt");

  // Removing a listed link removes the link, never what it points to.
  EXPECT_TRUE(v.RemoveFile(file));
  EXPECT_TRUE(v.RemoveTree(folder));
  // symlink_status looks at the link itself. Following it would tell of the target, which is meant
  // to survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/MP/real/linked.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ + "/MP/data")));
  ExpectOutsideUntouched();
}

TEST_F(BeneathViewTest, RemovingATreeRemovesTheLinksInItAndNothingTheyPointTo) {
  // If the removal went through this link it would delete deep/y outside the root, and the listing
  // would show it.
  fs::create_directory_symlink(outside_ + "/patched", root_ + "/MP/real/patched");
  fs::create_symlink(outside_ + "/x", root_ + "/MP/real/x");
  EXPECT_TRUE(view_->RemoveTree(Windows(root_ + "/MP/real")));
  EXPECT_FALSE(fs::exists(root_ + "/MP/real"));
  ExpectOutsideUntouched();
  // The file system's own removal holds to the same.
  fs::create_directories(dir_.File("other"));
  fs::create_directory_symlink(outside_, dir_.File("other/link"));
  EXPECT_TRUE(test::DiskFiles().RemoveTree(dir_.File("other")));
  ExpectOutsideUntouched();
}

TEST_F(BeneathViewTest, PathsOutsideRootOrClimbingAreRefused) {
  // This folder must exist: without it the write to game2\MP\x would fail for lack of a folder,
  // and the case would not show that comparing text prefixes is not enough.
  fs::create_directories(root_ + "2/MP");
  struct Case {
    std::string path;
  };
  // The second path climbs three levels from game/MP/real, past the root, and then enters outside.
  // The first would still lie inside if ".." were cancelled against "data" as text
  // (game/MP/outside/x), yet it is refused as well.
  const Case cases[] = {
      {Windows(root_ + "/MP/data/../outside/x")},  // the kernel would climb from the link's target
      {Windows(root_ + "/MP/real/../../../outside/x")},
      {"MP\\..\\..\\outside\\x"},
      {Windows(outside_ + "/x")},
      {Windows(root_ + "2/MP/x")},  // shares root's text as a prefix, not as a folder
      {"/"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(view_->RemoveFile(c.path)) << c.path;
    EXPECT_FALSE(Write(*view_, c.path, "evil")) << c.path;
    EXPECT_FALSE(view_->PathExists(c.path)) << c.path;
    std::optional<PathRefusal> refusal = view_->RefusalOf(c.path);
    ASSERT_TRUE(refusal) << c.path;
    EXPECT_EQ(refusal->reason, PathRefusal::Reason::Outside) << c.path;
    EXPECT_NE(DescribeRefusal(*refusal).find(" lies outside " + root_), std::string::npos)
        << DescribeRefusal(*refusal);
  }
  ExpectOutsideUntouched();
  EXPECT_FALSE(fs::exists(root_ + "2/MP/x"));
}

TEST_F(BeneathViewTest, PathsInsideResolveInEveryForm) {
  FileSystem& v = *view_;
  struct Case {
    std::string path;
  };
  // Absolute paths with either separator, a path relative to the root, and one with "." and a
  // doubled separator all lead to the same file.
  const Case cases[] = {
      {Windows(root_ + "/MP/real/file.TXT")},
      {root_ + "/MP/real/file.TXT"},
      {"MP\\real\\file.TXT"},
      {"MP/./real//file.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(v, c.path), "inside") << c.path;
    EXPECT_FALSE(v.RefusalOf(c.path)) << c.path;
  }
  EXPECT_TRUE(v.IsDirectory(Windows(root_)));
  EXPECT_TRUE(v.MakeDirectories(Windows(root_ + "/MP/new/deeper")));
  EXPECT_TRUE(Write(v, Windows(root_ + "/MP/new/deeper/f"), "made"));
  EXPECT_EQ(test::ReadFileBytes(root_ + "/MP/new/deeper/f"), "made");
  std::string unique = v.CreateUniqueFile(Windows(root_ + "/MP/new"), "tmp_");
  ASSERT_FALSE(unique.empty());
  // The name comes back in the form the folder was given, with "\" before the prefix; rfind from
  // position 0 tests that the string starts with it.
  EXPECT_EQ(unique.rfind(Windows(root_ + "/MP/new") + "\\tmp_", 0), 0u) << unique;
  // An empty optional does not equal 0, so this also shows that the file was created.
  EXPECT_TRUE(v.FileSize(unique) == 0);
  EXPECT_TRUE(v.FreeSpace(Windows(root_ + "/MP")).has_value());
  ASSERT_TRUE(v.StampOf(Windows(root_ + "/MP/real/file.TXT")));
  // The six bytes of "inside".
  EXPECT_EQ(v.StampOf(Windows(root_ + "/MP/real/file.TXT"))->size, 6);
}

TEST(BeneathViewRootTest, RootItselfIsOpenedAsGivenAndMadeWhenMissing) {
  test::TempDir dir;
  fs::create_directories(dir.File("real"));
  test::WriteFileBytes(dir.File("real/a"), "a");
  fs::create_directory_symlink(dir.File("real"), dir.File("alias"));
  // The root is itself a link here and is followed; links are refused only below it.
  std::unique_ptr<FileSystem> view = test::DiskFiles().Beneath(dir.File("alias"));
  EXPECT_EQ(Read(*view, dir.File("alias/a")), "a");

  std::unique_ptr<FileSystem> fresh = test::DiskFiles().Beneath(dir.File("new/root"));
  // Making a view does not create its root. MakeDirectories then creates the missing root and its
  // parent along with sub.
  EXPECT_FALSE(fresh->PathExists(dir.File("new/root")));
  EXPECT_TRUE(fresh->MakeDirectories(dir.File("new/root/sub")));
  EXPECT_TRUE(fs::is_directory(dir.File("new/root/sub")));
  EXPECT_TRUE(fresh->RemoveTree(dir.File("new/root")));
  EXPECT_FALSE(fs::exists(dir.File("new/root")));
  // Removing a tree that is not there counts as success, even when the root is gone too.
  EXPECT_TRUE(fresh->RemoveTree(dir.File("new/root/never")));
}

// Names as a Windows installation's description spells them, on a file system that tells case
// apart.
TEST(BeneathViewCaseTest, AMissingExactNameResolvesToTheOneEntryThatDiffersInCase) {
  test::TempDir dir;
  fs::create_directories(dir.File("MP/Data"));
  test::WriteFileBytes(dir.File("MP/Data/Game.EXE"), "old");
  std::unique_ptr<FileSystem> view = test::DiskFiles().Beneath(dir.Path());
  FileSystem& v = *view;

  // Each component is matched in turn: mp finds MP, DATA finds Data, and game.exe finds Game.EXE.
  EXPECT_EQ(Read(v, "mp\\DATA\\game.exe"), "old");
  EXPECT_TRUE(v.IsDirectory("mp\\data"));
  // Writes into the existing Game.EXE instead of adding a second spelling beside it. added.txt,
  // which matches nothing, is created as spelled.
  ASSERT_TRUE(Write(v, "mp\\data\\GAME.exe", "new"));
  EXPECT_TRUE(Write(v, "mp\\data\\added.txt", "added"));
  test::WriteFileBytes(dir.File("MP/Data/staged"), "renamed");
  // Both sides are matched: the source finds "staged", and the target finds Game.EXE, which keeps
  // its own spelling and takes the new contents.
  EXPECT_TRUE(v.RenameReplacing("MP\\DATA\\STAGED", "Mp\\dAtA\\game.exe"));
  EXPECT_TRUE(v.MakeDirectories("mp\\data\\Sub"));
  EXPECT_TRUE(v.RemoveEmptyDirectory("MP\\DATA\\SUB"));
  // One entry per name proves that no call created a variant in another case. Capitals sort before
  // small letters, hence Game.EXE ahead of added.txt.
  EXPECT_EQ(Tree(dir.Path()), (std::vector<std::string>{"MP", "MP/Data", "MP/Data/Game.EXE", "MP/Data/added.txt"}));
  EXPECT_EQ(test::ReadFileBytes(dir.File("MP/Data/Game.EXE")), "renamed");

  // The exact name wins over entries that differ only in case.
  test::WriteFileBytes(dir.File("MP/Data/game.exe"), "exact");
  EXPECT_EQ(Read(v, "MP\\Data\\game.exe"), "exact");
  EXPECT_EQ(Read(v, "MP\\Data\\Game.EXE"), "renamed");
}

TEST(BeneathViewCaseTest, TwoEntriesThatDifferOnlyInCaseAreNeverGuessedBetween) {
  test::TempDir dir;
  fs::create_directories(dir.File("MP/Data"));
  fs::create_directories(dir.File("MP/DATA"));
  test::WriteFileBytes(dir.File("MP/Data/a.txt"), "one");
  test::WriteFileBytes(dir.File("MP/Data/A.txt"), "two");
  std::unique_ptr<FileSystem> view = test::DiskFiles().Beneath(dir.Path());
  FileSystem& v = *view;
  const std::vector<std::string> before = Tree(dir.Path());

  struct Case {
    std::string path;
    std::string folder;
    std::vector<std::string> names;
  };
  // In the first case the last component is ambiguous; in the second it is a folder on the way, so
  // even b.txt, which does not exist, cannot be created. The refusal names the folder that holds
  // the rival entries, and the names come sorted, capitals first.
  const Case cases[] = {
      {"MP\\Data\\A.TXT", dir.File("MP/Data"), {"A.txt", "a.txt"}},
      {"MP\\data\\b.txt", dir.File("MP"), {"DATA", "Data"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(v, c.path), "<none>") << c.path;
    EXPECT_FALSE(Write(v, c.path, "x")) << c.path;
    EXPECT_FALSE(v.RemoveFile(c.path)) << c.path;
    EXPECT_FALSE(v.RemoveTree(c.path)) << c.path;
    EXPECT_FALSE(v.MakeDirectories(c.path)) << c.path;
    EXPECT_FALSE(v.PathExists(c.path)) << c.path;
    std::optional<PathRefusal> refusal = v.RefusalOf(c.path);
    ASSERT_TRUE(refusal) << c.path;
    EXPECT_EQ(refusal->reason, PathRefusal::Reason::Ambiguous);
    EXPECT_EQ(refusal->path, c.folder);
    EXPECT_EQ(refusal->names, c.names);
    EXPECT_EQ(DescribeRefusal(*refusal),
              c.folder + " holds names that differ only in letter case (" + c.names[0] + ", " + c.names[1] + ")");
  }
  EXPECT_EQ(Tree(dir.Path()), before);
  // An exact spelling is still served while its rival stands beside it.
  EXPECT_EQ(Read(v, "MP\\Data\\a.txt"), "one");
  EXPECT_EQ(Read(v, "MP\\Data\\A.txt"), "two");
}

TEST(BeneathViewOpenTest, OnlyRegularFilesAreOpenedAndAFifoDoesNotBlock) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0666), 0);
  std::unique_ptr<FileSystem> view = test::DiskFiles().Beneath(dir.Path());
  // Nothing has the other end of the pipe open, so an ordinary blocking open would hang the test
  // here rather than fail it.
  EXPECT_EQ(view->OpenFile("pipe", {}), nullptr);
  EXPECT_EQ(view->OpenFile("pipe", {FileAccess::Write, FileSharing::None, FileCreation::OpenAlways}), nullptr);
  // The path itself resolves without trouble; the null file is the only sign that the entry is of
  // the wrong type.
  EXPECT_FALSE(view->RefusalOf("pipe"));
}

}  // namespace
}  // namespace twk
