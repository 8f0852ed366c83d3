/*
 * Passes file system calls unchanged to a target given at construction and hands back the target's
 * result as it is. A derived fake replaces just the calls it cares about and reaches the real work
 * through the base class's version. Calls the target makes on itself stay inside the target and
 * bypass such overrides.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace twk::test {

// Forwards every call to another file system; a test derives from it and overrides the calls it
// wants to change. Beneath gives the target's view, which does not see those overrides: a fake
// whose changes must also hold inside a view overrides Beneath too.
class ForwardingFileSystem : public FileSystem {
 public:
  // Keeps the pointer without owning it: the target must be non-null and outlive this object.
  explicit ForwardingFileSystem(FileSystem* target) : target_(target) {}

  // The File comes straight from the target, so later reads, writes and syncs on it don't pass
  // through this class. A fake that changes those has to wrap the returned File.
  std::unique_ptr<File> OpenFile(const std::string& p, const FileOpenMode& m) override { return target_->OpenFile(p, m); }
  bool PathExists(const std::string& p) override { return target_->PathExists(p); }
  bool IsDirectory(const std::string& p) override { return target_->IsDirectory(p); }
  std::optional<int64_t> FileSize(const std::string& p) override { return target_->FileSize(p); }
  std::optional<FileStamp> StampOf(const std::string& p) override { return target_->StampOf(p); }
  bool MakeDirectories(const std::string& p) override { return target_->MakeDirectories(p); }
  bool RemoveEmptyDirectory(const std::string& p) override { return target_->RemoveEmptyDirectory(p); }
  bool RemoveTree(const std::string& p) override { return target_->RemoveTree(p); }
  bool RemoveFile(const std::string& p) override { return target_->RemoveFile(p); }
  bool RenameReplacing(const std::string& a, const std::string& b) override { return target_->RenameReplacing(a, b); }
  bool SyncDirectory(const std::string& p) override { return target_->SyncDirectory(p); }
  // Forwarded on its own, not through RenameReplacing, so a fake that changes renames in general
  // overrides both.
  bool RenameReplacingUnsynced(const std::string& a, const std::string& b) override {
    return target_->RenameReplacingUnsynced(a, b);
  }
  bool SyncFileSystem(const std::string& p) override { return target_->SyncFileSystem(p); }
  bool ListDirectory(const std::string& p, const std::string& pattern, std::vector<DirectoryEntry>* e) override {
    return target_->ListDirectory(p, pattern, e);
  }
  std::optional<uint64_t> FreeSpace(const std::string& p) override { return target_->FreeSpace(p); }
  std::string TemporaryFolder() override { return target_->TemporaryFolder(); }
  std::string ProgramPath() override { return target_->ProgramPath(); }
  std::string CreateUniqueFile(const std::string& f, const std::string& p) override {
    return target_->CreateUniqueFile(f, p);
  }
  std::unique_ptr<FileSystem> Beneath(const std::string& root) override { return target_->Beneath(root); }
  // The target answers, and it knows nothing of a path that an override turned away.
  std::optional<PathRefusal> RefusalOf(const std::string& p) override { return target_->RefusalOf(p); }

 private:
  FileSystem* target_;
};

}  // namespace twk::test
