/*
 * Checks that a patch which fails its own verification leaves the output folder as it was, and
 * that the disk space a patch asks for is computed correctly. The first test wraps the real file
 * system so that archives are damaged while being written, installs the wrapper as the platform's
 * file system and runs a whole Publish. The second needs no disk: it fills in a PackedPatch by
 * hand and follows the arithmetic.
 */
#include "twk-mkpatch/Publisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "fakes/TempDir.h"
#include "io/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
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

  // Takes the real file system before ScopedPlatform installs the wrapper; afterwards
  // GetPlatform().files would be the wrapper itself.
  CorruptingArchives corrupting(GetPlatform().files);
  Platform platform = GetPlatform();
  platform.files = &corrupting;
  ScopedPlatform scoped(platform);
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
    Publish(opts, progress);
    FAIL() << "a corrupt archive was published";
  } catch (const Exception& e) {
    // The text tells a failed verification from other errors, such as one about the output folder
    // that already exists.
    EXPECT_NE(e.Message().find("does not rebuild the NEW tree"), std::string::npos) << e.Message();
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.File("out"))) names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order. The exact list also shows that no staging folder is
  // left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"patch_581582_5", "version.txt"}));
  EXPECT_EQ(ReadFileBytes(dir.File("out/patch_581582_5/patchinfo.xml")), "published before");
  EXPECT_EQ(ReadFileBytes(dir.File("out/version.txt")), "4\n");
}

TEST(PublisherTest, SpaceRequirementCoversArchivesStagedFilesAndLargestDelta) {
  PackedPatch packed;
  EXPECT_EQ(SpaceRequirementOf(packed), 0);
  packed.archiveBytes = 1000;
  packed.entries = {{"a", EntryKind::Diff, "patch_1.dat", 300, 5000},
                    {"b", EntryKind::Diff, "patch_1.dat", 700, 6000},
                    {"c", EntryKind::New, "patch_1.dat", 9000, 9000}};
  // Archives, rebuilt files and the largest delta add up to 1000 + (5000 + 6000 + 9000) + 700 =
  // 21700 bytes, rounded up to a whole MiB. The 9000 packed bytes of "c" do not count as a delta
  // because it is a new file.
  EXPECT_EQ(SpaceRequirementOf(packed), 1 << 20);
  // Leaves room for the 20000 bytes of files and the 700 of the delta, so the sum is exactly 3 MiB
  // and must not be rounded further; one more byte gives 4 MiB.
  packed.archiveBytes = (int64_t{3} << 20) - 20000 - 700;
  EXPECT_EQ(SpaceRequirementOf(packed), int64_t{3} << 20) << "exactly three MiB";
  packed.archiveBytes += 1;
  EXPECT_EQ(SpaceRequirementOf(packed), int64_t{4} << 20);
}

}  // namespace
}  // namespace twk::mkpatch
