#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace twk {

// The file system as the update sees it: every path at or below the installation folder reaches
// the disk through one view of that folder (FileSystem::Beneath: no symbolic link is followed, a
// name whose exact spelling is missing resolves to the one entry that differs only in letter case,
// and two such entries fail the call), every other path through the outer file system. The run
// hands this object to everything that works in the installation (the patch engine, the
// transaction, the records, the uninstall removal), so they read and change the installation only
// through the view once it is open. Until Open, and after Close, every path goes to the outer file
// system.
//
// A rename between the installation and another folder fails (callers copy then). The outer file
// system is not owned and must outlive this object. Thread-safe like the file systems it wraps;
// Open and Close may come from any thread, and a call made meanwhile goes wholly through the view
// before or wholly through the one after.
class InstallationFileSystem final : public FileSystem {
 public:
  explicit InstallationFileSystem(FileSystem& outer);
  ~InstallationFileSystem() override;

  // Takes the view of installDir in place of any earlier one. Throws Exception "Failed to open the
  // installation folder <folder>" (kind CorruptInstallation) when it cannot be taken; no view is
  // open then.
  void Open(const std::string& installDir);
  void Close();
  // The folder Open was given, while its view is open; empty otherwise.
  std::string Folder() const;

  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override;
  bool PathExists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  std::optional<int64_t> FileSize(const std::string& path) override;
  std::optional<FileStamp> StampOf(const std::string& path) override;
  bool MakeDirectories(const std::string& path) override;
  bool RemoveEmptyDirectory(const std::string& path) override;
  bool RemoveTree(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool RenameReplacing(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& path) override;
  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override;
  bool SyncFileSystem(const std::string& path) override;
  bool ListDirectory(const std::string& path, const std::string& pattern,
                     std::vector<DirectoryEntry>* entries) override;
  std::optional<uint64_t> FreeSpace(const std::string& path) override;
  std::string TemporaryFolder() override;
  std::string ProgramPath() override;
  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override;
  std::unique_ptr<FileSystem> Beneath(const std::string& root) override;
  std::optional<PathRefusal> RefusalOf(const std::string& path) override;

 private:
  struct View;
  // The file system a call goes through, with the view it belongs to kept alive until the call
  // returns (the temporary lives to the end of the full expression).
  struct Chosen {
    std::shared_ptr<const View> view;
    FileSystem* files;  // null: a rename across the installation's edge
    FileSystem* operator->() const { return files; }
  };
  std::shared_ptr<const View> Current() const;
  Chosen Pick(const std::string& path) const;
  Chosen PickForRename(const std::string& from, const std::string& to) const;

  FileSystem& outer_;
  mutable std::mutex mutex_;
  std::shared_ptr<const View> view_;
};

// The reason files refuses path, as one line for a person ("" when it does not): for the
// Exception of a step that failed on it.
std::string RefusalText(FileSystem& files, const std::string& path);

}  // namespace twk
