#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {

// The file system as the update sees it: every path at or below the installation folder reaches
// the disk through one view of that folder (FileSystem::Beneath: no symbolic link is followed, a
// name whose exact spelling is missing resolves to the one entry that differs only in letter case,
// and two such entries fail the call), every other path through the file system it wraps. So the
// patch engine, the transaction, the records and the uninstall removal, which all reach the disk
// through the platform, read and change the installation only through the view.
//
// A rename between the installation and another folder fails (callers copy then). The outer file
// system is not owned and must outlive this object. Thread-safe like the file systems it wraps.
class InstallationFileSystem final : public FileSystem {
 public:
  // Takes the view of installDir; IsOpen says whether that worked.
  InstallationFileSystem(FileSystem* outer, const std::string& installDir);
  ~InstallationFileSystem() override;

  bool IsOpen() const { return view_ != nullptr; }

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
  bool Inside(const std::string& path) const;
  FileSystem* Pick(const std::string& path) const;

  FileSystem* outer_;
  std::string rootNative_;
  std::unique_ptr<FileSystem> view_;
};

// Puts an InstallationFileSystem over the file system in force, for the platform, for its
// lifetime. Throws Exception "Failed to open the installation folder <folder>" (kind
// CorruptInstallation) when the view cannot be taken.
class ScopedInstallationView {
 public:
  explicit ScopedInstallationView(const std::string& installDir);
  ~ScopedInstallationView();
  ScopedInstallationView(const ScopedInstallationView&) = delete;
  ScopedInstallationView& operator=(const ScopedInstallationView&) = delete;

 private:
  std::unique_ptr<InstallationFileSystem> files_;
  std::unique_ptr<ScopedPlatform> platform_;
};

// The reason the file system in force refuses path, as one line for a person ("" when it does
// not): for the Exception of a step that failed on it.
std::string RefusalText(const std::string& path);

}  // namespace twk
