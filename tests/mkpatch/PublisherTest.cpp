#include "twk-mkpatch/Publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "platform/FileSystem.h"
#include "twk-mkpatch/ProgressBar.h"

namespace twk::mkpatch {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Flips the middle byte of every write to an archive, the way a bad disk or a faulty compressor
// would, so that what was written no longer rebuilds the NEW tree.
class CorruptingFile final : public File {
 public:
  explicit CorruptingFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  int64_t Read(void* buffer, int64_t count) override { return file_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    // Works on a copy because the caller's buffer is const and must stay intact. One bit changes
    // but the length and the returned count do not, so the writer sees success and only a check of
    // the contents can notice.
    std::string bytes(static_cast<const char*>(buffer), static_cast<size_t>(count));
    if (!bytes.empty()) bytes[bytes.size() / 2] ^= 0x01;
    return file_->Write(bytes.data(), count);
  }
  int64_t Seek(int64_t offset, FileSeek origin) override { return file_->Seek(offset, origin); }
  int64_t Size() override { return file_->Size(); }
  bool Sync() override { return file_->Sync(); }

 private:
  std::unique_ptr<File> file_;
};

// Forwards to the real file system and wraps only files ending in .dat that are opened for more
// than reading. Reads therefore return what is really on disk, which lets the check after packing
// meet the damage. A failed open stays null. Files opened through Beneath() come from the real
// file system and are not damaged.
class CorruptingArchives final : public FileSystem {
 public:
  explicit CorruptingArchives(FileSystem* real) : real_(real) {}
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    std::unique_ptr<File> file = real_->OpenFile(path, mode);
    bool archive = path.size() > 4 && path.compare(path.size() - 4, 4, ".dat") == 0;
    if (file && archive && mode.access != FileAccess::Read) return std::make_unique<CorruptingFile>(std::move(file));
    return file;
  }
  bool PathExists(const std::string& p) override { return real_->PathExists(p); }
  bool IsDirectory(const std::string& p) override { return real_->IsDirectory(p); }
  std::optional<int64_t> FileSize(const std::string& p) override { return real_->FileSize(p); }
  std::optional<FileStamp> StampOf(const std::string& p) override { return real_->StampOf(p); }
  bool MakeDirectories(const std::string& p) override { return real_->MakeDirectories(p); }
  bool RemoveEmptyDirectory(const std::string& p) override { return real_->RemoveEmptyDirectory(p); }
  bool RemoveTree(const std::string& p) override { return real_->RemoveTree(p); }
  bool RemoveFile(const std::string& p) override { return real_->RemoveFile(p); }
  bool RenameReplacing(const std::string& a, const std::string& b) override { return real_->RenameReplacing(a, b); }
  bool SyncDirectory(const std::string& p) override { return real_->SyncDirectory(p); }
  bool RenameReplacingUnsynced(const std::string& a, const std::string& b) override {
    return real_->RenameReplacingUnsynced(a, b);
  }
  bool SyncFileSystem(const std::string& p) override { return real_->SyncFileSystem(p); }
  bool ListDirectory(const std::string& p, const std::string& pattern, std::vector<DirectoryEntry>* e) override {
    return real_->ListDirectory(p, pattern, e);
  }
  std::optional<uint64_t> FreeSpace(const std::string& p) override { return real_->FreeSpace(p); }
  std::string TemporaryFolder() override { return real_->TemporaryFolder(); }
  std::string ProgramPath() override { return real_->ProgramPath(); }
  std::string CreateUniqueFile(const std::string& f, const std::string& p) override {
    return real_->CreateUniqueFile(f, p);
  }
  std::unique_ptr<FileSystem> Beneath(const std::string& root) override { return real_->Beneath(root); }

 private:
  // Not owned; it must outlive this object.
  FileSystem* real_;
};

TEST(PublisherTest, FailedCheckPublishesNothingAndKeepsThePreviousFolder) {
  TempDir dir;
  WriteFileBytes(dir.File("old/a.txt"), std::string(5000, 'a'));
  WriteFileBytes(dir.File("new/a.txt"), std::string(5000, 'a') + "b");
  WriteFileBytes(dir.File("new/b.txt"), "new file");
  WriteFileBytes(dir.File("out/patch_581582_5/patchinfo.xml"), "published before");
  WriteFileBytes(dir.File("out/version.txt"), "4\n");

  CorruptingArchives corrupting(&test::DiskFiles());
  PublishOptions opts;
  opts.oldRoot = dir.File("old");
  opts.newRoot = dir.File("new");
  opts.version = "5";
  opts.outDir = dir.File("out");
  opts.force = true;
  opts.jobs = 2;
  std::ostringstream silent;
  ProgressBar progress(silent, false);
  try {
    Publish(corrupting, opts, progress);
    FAIL() << "a corrupt archive was published";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("does not rebuild the NEW tree"), std::string::npos) << e.Message();
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.File("out"))) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"patch_581582_5", "version.txt"}));
  EXPECT_EQ(ReadFileBytes(dir.File("out/patch_581582_5/patchinfo.xml")), "published before");
  EXPECT_EQ(ReadFileBytes(dir.File("out/version.txt")), "4\n");
}

// The requirement counts what the files take on disk, not their lengths: every staged file and
// every folder at least a whole block, and the description the updater keeps beside the archives.
// (The e2e test of many small files checks it against what a real update takes.)
TEST(PublisherTest, SpaceRequirementCountsBlocksFoldersAndTheDescription) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  const PatchPlan plan;
  const BuildTree tree;
  const auto oneByteFiles = [](int files, int folders) {
    PackedPatch packed;
    packed.archives = {"patch_1.dat"};
    packed.archiveBytes = 5000;
    for (int i = 0; i < files; ++i) {
      packed.entries.push_back({"f" + std::to_string(i % folders) + "\\" + std::to_string(i), EntryKind::New,
                                "patch_1.dat", 1, 1});
    }
    return packed;
  };
  const int64_t empty = SpaceRequirementOf(PackedPatch{}, plan, tree, {500});
  EXPECT_GT(empty, 0);
  EXPECT_EQ(empty % kMiB, 0);
  // 1,000 files of a byte: four MB of blocks, not a kilobyte.
  const int64_t oneFolder = SpaceRequirementOf(oneByteFiles(1000, 1), plan, tree, {500});
  EXPECT_GE(oneFolder - empty, 1000 * 4096);
  // The same files in 1,000 folders: each folder a block more.
  EXPECT_GE(SpaceRequirementOf(oneByteFiles(1000, 1000), plan, tree, {500}) - oneFolder, 1000 * 4096);
  // A description of 10 MB (the manifest of a large tree) is kept while the patch is applied.
  EXPECT_GE(SpaceRequirementOf(PackedPatch{}, plan, tree, {10 * kMiB}) - empty, 10 * kMiB);
  // The full manifest, fetched and read beside the archives.
  EXPECT_GE(SpaceRequirementOf(PackedPatch{}, plan, tree, {500, 3 * kMiB, 9 * kMiB}) - empty, 12 * kMiB);
  // A file of 3 GiB, and the folders the patch makes in the installation.
  PackedPatch large;
  large.entries = {{"data\\pack.dat", EntryKind::Diff, "patch_1.dat", 80000, int64_t{3} << 30}};
  EXPECT_GE(SpaceRequirementOf(large, plan, tree, {500}), (int64_t{3} << 30) + 4096 * 2);
  PatchPlan folders;
  for (int i = 0; i < 1000; ++i) folders.newDirectories.push_back("new" + std::to_string(i));
  EXPECT_GE(SpaceRequirementOf(PackedPatch{}, folders, tree, {500}) - empty, 1000 * 4096);
}

}  // namespace
}  // namespace twk::mkpatch
