#include "fakes/FaultInjectingFileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "base/SystemError.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

// Six mutating calls, in a known order, plus reads and queries that must not count.
void DoWork(FileSystem& fs, const std::string& dir) {
  fs.MakeDirectories(dir + "/sub");                                                              // 1
  std::unique_ptr<File> f = fs.OpenFile(dir + "/sub/a", {FileAccess::Write, FileSharing::None,
                                                         FileCreation::CreateAlways});           // 2
  if (f) {
    f->Write("abc", 3);                                                                          // 3
    f->Sync();                                                                                   // 4
    f.reset();
  }
  fs.PathExists(dir + "/sub/a");
  std::unique_ptr<File> r = fs.OpenFile(dir + "/sub/a", {});
  if (r) {
    char b[4];
    r->Read(b, sizeof b);
  }
  r.reset();
  std::vector<DirectoryEntry> entries;
  fs.ListDirectory(dir + "/sub", "*", &entries);
  fs.RenameReplacing(dir + "/sub/a", dir + "/sub/b");                                            // 5
  fs.RemoveFile(dir + "/sub/b");                                                                 // 6
}

TEST(FaultInjectingFileSystemTest, CountsAndRecordsOnlyMutatingCalls) {
  TempDir dir;
  FaultInjectingFileSystem faults(&test::DiskFiles());
  faults.SetRecording(true);
  DoWork(faults, dir.Path());
  EXPECT_EQ(faults.MutatingCalls(), 6);
  EXPECT_FALSE(faults.Fired());
  const std::string d = dir.Path();
  const std::vector<std::string> expected = {
      "MakeDirectories " + d + "/sub", "OpenFile " + d + "/sub/a", "Write " + d + "/sub/a",
      "Sync " + d + "/sub/a", "RenameReplacing " + d + "/sub/a -> " + d + "/sub/b",
      "RemoveFile " + d + "/sub/b"};
  EXPECT_EQ(faults.Calls(), expected);
  EXPECT_FALSE(std::filesystem::exists(d + "/sub/b"));

  // A copy between two wrapped files is one call and reaches the inner files.
  WriteFileBytes(dir.File("src"), "copied");
  std::unique_ptr<File> in = faults.OpenFile(d + "/src", {});
  std::unique_ptr<File> out = faults.OpenFile(d + "/dst", {FileAccess::Write, FileSharing::None,
                                                          FileCreation::CreateNew});
  ASSERT_TRUE(in && out);
  EXPECT_EQ(out->CopyFrom(in.get(), 100), 6);
  out.reset();
  EXPECT_EQ(faults.Calls().back(), "CopyFrom " + d + "/dst");
  EXPECT_EQ(ReadFileBytes(dir.File("dst")), "copied");
}

TEST(FaultInjectingFileSystemTest, FailsTheArmedCallOnceOrFromThenOn) {
  struct Case {
    int64_t n;
    FaultInjectingFileSystem::Persistence persistence;
    bool subExists;
    bool aExists;
    bool bExists;
    std::string contents;
  };
  using P = FaultInjectingFileSystem::Persistence;
  const Case cases[] = {
      {1, P::Once, false, false, false, ""},          // no folder: the file cannot be created in it
      {3, P::FromThenOn, true, true, false, ""},      // write, rename and remove all fail
      {5, P::Once, true, true, false, "abc"},         // the rename fails; removing b finds nothing
      {6, P::Once, true, false, true, "abc"},         // only the remove fails
      {7, P::Once, true, false, false, ""},           // beyond the last call: nothing fires
  };
  for (const Case& c : cases) {
    TempDir dir;
    FaultInjectingFileSystem faults(&test::DiskFiles());
    faults.FailAt(c.n, c.persistence);
    DoWork(faults, dir.Path());
    SCOPED_TRACE(c.n);
    EXPECT_EQ(faults.Fired(), c.n <= 6);
    EXPECT_EQ(std::filesystem::exists(dir.File("sub")), c.subExists);
    EXPECT_EQ(std::filesystem::exists(dir.File("sub/a")), c.aExists);
    EXPECT_EQ(std::filesystem::exists(dir.File("sub/b")), c.bExists);
    if (c.aExists) {
      EXPECT_EQ(ReadFileBytes(dir.File("sub/a")), c.contents);
    }
    if (c.bExists) {
      EXPECT_EQ(ReadFileBytes(dir.File("sub/b")), c.contents);
    }
  }
}

// A full disk takes writes while they fit and then refuses them with ENOSPC; a copy takes what
// still fits first. Other calls go on.
TEST(FaultInjectingFileSystemTest, AFullDiskRefusesWritesWithNoSpace) {
  TempDir dir;
  WriteFileBytes(dir.File("source"), "0123456789");
  FaultInjectingFileSystem faults(&test::DiskFiles());
  faults.FillDiskAfter(6);
  std::unique_ptr<File> f = faults.OpenFile(dir.File("a"), {FileAccess::Write, FileSharing::None, FileCreation::CreateAlways});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("abcd", 4), 4);
  EXPECT_EQ(f->Write("efg", 3), -1);
  EXPECT_EQ(LastSystemError().kind, SystemErrorKind::DiskFull);
  EXPECT_TRUE(faults.Fired());
  EXPECT_EQ(f->Write("h", 1), -1) << "a refused write fills the disk";
  f.reset();
  EXPECT_EQ(ReadFileBytes(dir.File("a")), "abcd");

  FaultInjectingFileSystem roomy(&test::DiskFiles());
  roomy.FillDiskAfter(4);
  std::unique_ptr<File> in = roomy.OpenFile(dir.File("source"), {});
  std::unique_ptr<File> out = roomy.OpenFile(dir.File("b"), {FileAccess::Write, FileSharing::None, FileCreation::CreateAlways});
  EXPECT_EQ(out->CopyFrom(in.get(), 10), 4);
  EXPECT_EQ(out->CopyFrom(in.get(), 10), -1);
  EXPECT_EQ(LastSystemError().kind, SystemErrorKind::DiskFull);
  EXPECT_TRUE(roomy.MakeDirectories(dir.File("still/possible")));
}

// A view continues the numbering of the injector it came from, and the injector's arming holds in
// it, so a crash loop over work that goes through a view reaches every step.
TEST(FaultInjectingFileSystemTest, CallsThroughAViewAreNumberedAndFaultedInTheSameSequence) {
  TempDir dir;
  FaultInjectingFileSystem faults(&test::DiskFiles());
  faults.SetRecording(true);
  ASSERT_TRUE(faults.MakeDirectories(dir.File("root")));  // 1
  std::unique_ptr<FileSystem> view = faults.Beneath(dir.File("root"));
  faults.FailAt(6);
  DoWork(*view, dir.File("root"));  // 2 to 7; the rename (6) fails
  EXPECT_TRUE(faults.Fired());
  EXPECT_EQ(faults.MutatingCalls(), 7);
  EXPECT_EQ(faults.Calls()[3], "Write " + dir.File("root") + "/sub/a");
  EXPECT_EQ(ReadFileBytes(dir.File("root/sub/a")), "abc");
  EXPECT_FALSE(std::filesystem::exists(dir.File("root/sub/b")));

  // A file written through the view goes through the real view: a path outside is refused.
  EXPECT_EQ(view->OpenFile(dir.File("outside"), {FileAccess::Write, FileSharing::None, FileCreation::CreateNew}),
            nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.File("outside")));
  ASSERT_TRUE(view->RefusalOf(dir.File("outside")));
  EXPECT_EQ(view->RefusalOf(dir.File("outside"))->reason, PathRefusal::Reason::Outside);
#ifndef _WIN32  // Wine makes no symbolic links
  // And so is a link on the way.
  std::filesystem::create_directory_symlink(dir.File("elsewhere"), dir.File("root/link"));
  std::filesystem::create_directories(dir.File("elsewhere"));
  EXPECT_EQ(view->OpenFile(dir.File("root/link/f"), {FileAccess::Write, FileSharing::None, FileCreation::CreateNew}),
            nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere/f")));
  ASSERT_TRUE(view->RefusalOf(dir.File("root/link/f")));
  EXPECT_EQ(view->RefusalOf(dir.File("root/link/f"))->reason, PathRefusal::Reason::Link);
#endif
}

TEST(FaultInjectingFileSystemTest, StopEndsTheProcessBeforeTheArmedCall) {
  // The child of a death test may replay the test from its start (where there is no fork), so
  // both must work in a folder they find by name.
  TempDir parent;
  const std::string folder = (std::filesystem::path(parent.Path()).parent_path() / "twk-fault-stop-test").string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct Dir {
    std::string path;
    std::string File(const std::string& name) const { return path + "/" + name; }
    const std::string& Path() const { return path; }
    ~Dir() { std::filesystem::remove_all(path); }
  } dir{folder};
  EXPECT_EXIT(
      {
        FaultInjectingFileSystem faults(&test::DiskFiles());
        faults.StopAt(4, 42);
        DoWork(faults, dir.Path());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(42), "");
  // Calls 1 to 3 happened, the sync and everything after it did not.
  EXPECT_EQ(ReadFileBytes(dir.File("sub/a")), "abc");
  EXPECT_FALSE(std::filesystem::exists(dir.File("sub/b")));
}

TEST(FaultInjectingFileSystemTest, EnvironmentArmsAnInjectorOverTheFileSystemGiven) {
  FileSystem* disk = &DiskFiles();
  {
    FaultsFromEnvironment none(disk);
    EXPECT_EQ(none.Faults(), nullptr);
    EXPECT_EQ(&none.Files(), disk);
  }
  TempDir dir;
  auto armed = std::make_unique<ScopedEnvironment>("TWK_FAULT_FAIL_AT", "2");
  FaultsFromEnvironment faults(disk);
  armed.reset();
  ASSERT_NE(faults.Faults(), nullptr);
  EXPECT_EQ(&faults.Files(), faults.Faults());
  DoWork(faults.Files(), dir.Path());
  EXPECT_TRUE(faults.Faults()->Fired());
  EXPECT_FALSE(std::filesystem::exists(dir.File("sub/a")));
}

}  // namespace
}  // namespace twk::test

namespace twk::test {
namespace {

namespace stdfs = std::filesystem;

// The files and folders below root, each as "path=bytes" or "path/".
std::string Listing(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    const std::string relative = stdfs::relative(e.path(), root).generic_string();
    entries[relative] = e.is_directory() ? "/" : "=" + ReadFileBytes(e.path().string());
  }
  std::string out;
  for (const auto& [path, what] : entries) out += path + what + " ";
  return out;
}

bool WriteFile(FileSystem& fs, const std::string& path, const std::string& bytes, bool sync) {
  std::unique_ptr<File> f = fs.OpenFile(path, {FileAccess::Write, FileSharing::None, FileCreation::CreateAlways});
  return f && f->Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size()) &&
         (!sync || f->Sync());
}

// After a power cut only what a sync made durable is left: the bytes of a file need its own sync,
// a change to a folder's entries the folder's sync (or a rename into it).
TEST(FaultInjectingFileSystemTest, PowerCutLosesWhatNoSyncMadeDurable) {
  struct Case {
    const char* name;
    std::function<void(FileSystem&, const std::string&)> work;
    const char* after;
  };
  const Case cases[] = {
      {"unsynced bytes of an old file", [](FileSystem& fs, const std::string& d) { WriteFile(fs, d + "/old", "new", false); },
       "keep/ keep/ro=read-only old=old "},
      {"synced bytes of an old file", [](FileSystem& fs, const std::string& d) { WriteFile(fs, d + "/old", "new", true); },
       "keep/ keep/ro=read-only old=new "},
      {"a new file in an unsynced folder",
       [](FileSystem& fs, const std::string& d) { WriteFile(fs, d + "/fresh", "bytes", true); },
       "keep/ keep/ro=read-only old=old "},
      {"a new file, synced, in a synced folder",
       [](FileSystem& fs, const std::string& d) {
         WriteFile(fs, d + "/fresh", "bytes", true);
         fs.SyncDirectory(d);
       },
       "fresh=bytes keep/ keep/ro=read-only old=old "},
      {"a rename of unsynced bytes", 
       [](FileSystem& fs, const std::string& d) {
         WriteFile(fs, d + "/tmp", "bytes", false);
         fs.RenameReplacing(d + "/tmp", d + "/old");
       },
       "keep/ keep/ro=read-only old= "},
      {"a rename of synced bytes over a read-only file",
       [](FileSystem& fs, const std::string& d) {
         WriteFile(fs, d + "/tmp", "bytes", true);
         fs.RenameReplacing(d + "/tmp", d + "/keep/ro");
       },
       "keep/ keep/ro=bytes old=old "},
      {"removals and new folders",
       [](FileSystem& fs, const std::string& d) {
         fs.RemoveFile(d + "/old");
         fs.RemoveTree(d + "/keep");
         fs.MakeDirectories(d + "/a/b");
         fs.RemoveEmptyDirectory(d + "/a/b");
       },
       "keep/ keep/ro=read-only old=old "},
      {"removals made durable",
       [](FileSystem& fs, const std::string& d) {
         fs.RemoveFile(d + "/old");
         fs.RemoveTree(d + "/keep");
         fs.MakeDirectories(d + "/a/b");
         fs.SyncDirectory(d);
       },
       "a/ "},
      {"a folder that became a file, durable",
       [](FileSystem& fs, const std::string& d) {
         fs.RemoveTree(d + "/keep");
         fs.SyncDirectory(d);
         WriteFile(fs, d + "/keep", "a file now", true);
         fs.SyncDirectory(d);
       },
       "keep=a file now old=old "},
      {"a folder that became a file, not durable",
       [](FileSystem& fs, const std::string& d) {
         fs.RemoveTree(d + "/keep");
         WriteFile(fs, d + "/keep", "a file now", true);
       },
       "keep/ keep/ro=read-only old=old "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir.File("root");
    WriteFileBytes(root + "/old", "old");
    WriteFileBytes(root + "/keep/ro", "read-only");
    stdfs::permissions(root + "/keep/ro", stdfs::perms::owner_read);
    FaultInjectingFileSystem faults(&test::DiskFiles());
    c.work(faults, root);
    faults.LoseUnsyncedChanges();
    EXPECT_EQ(Listing(root), c.after);
    if (stdfs::exists(root + "/keep/ro") && ReadFileBytes(root + "/keep/ro") == "read-only") {
      EXPECT_EQ(stdfs::status(root + "/keep/ro").permissions() & stdfs::perms::owner_write, stdfs::perms::none);
    }
  }
}

// A power cut armed at call N takes back the unsynced work and ends the process there.
TEST(FaultInjectingFileSystemTest, PowerCutAtCallNEndsTheProcess) {
  // A folder found by name, as the child of a death test may replay the test from its start.
  TempDir parent;
  const std::string root = (stdfs::path(parent.Path()).parent_path() / "twk-fault-power-cut-test").string();
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  EXPECT_EXIT(
      {
        FaultInjectingFileSystem faults(&test::DiskFiles());
        faults.PowerCutAt(4);
        WriteFile(faults, root + "/a", "bytes", true);  // 1 open, 2 write, 3 sync
        faults.SyncDirectory(root);                     // 4: cut before it
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(FaultInjectingFileSystem::kStopExitCode), "");
  EXPECT_EQ(Listing(root), "");
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace twk::test
