#include "io/InstallationView.h"

#include "base/Exception.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

std::string Native(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

}  // namespace

InstallationFileSystem::InstallationFileSystem(FileSystem* outer, const std::string& installDir)
    : outer_(outer), rootNative_(Native(installDir)), view_(outer->Beneath(installDir)) {}

InstallationFileSystem::~InstallationFileSystem() = default;

bool InstallationFileSystem::Inside(const std::string& path) const {
  if (view_ == nullptr || rootNative_.empty()) return false;
  const std::string native = Native(path);
  return native.compare(0, rootNative_.size(), rootNative_) == 0 &&
         (native.size() == rootNative_.size() || native[rootNative_.size()] == '/' || rootNative_ == "/");
}

FileSystem* InstallationFileSystem::Pick(const std::string& path) const {
  return Inside(path) ? view_.get() : outer_;
}

std::unique_ptr<File> InstallationFileSystem::OpenFile(const std::string& path, const FileOpenMode& mode) {
  return Pick(path)->OpenFile(path, mode);
}
bool InstallationFileSystem::PathExists(const std::string& path) { return Pick(path)->PathExists(path); }
bool InstallationFileSystem::IsDirectory(const std::string& path) { return Pick(path)->IsDirectory(path); }
std::optional<int64_t> InstallationFileSystem::FileSize(const std::string& path) { return Pick(path)->FileSize(path); }
std::optional<FileStamp> InstallationFileSystem::StampOf(const std::string& path) { return Pick(path)->StampOf(path); }
bool InstallationFileSystem::MakeDirectories(const std::string& path) { return Pick(path)->MakeDirectories(path); }
bool InstallationFileSystem::RemoveEmptyDirectory(const std::string& path) {
  return Pick(path)->RemoveEmptyDirectory(path);
}
bool InstallationFileSystem::RemoveTree(const std::string& path) { return Pick(path)->RemoveTree(path); }
bool InstallationFileSystem::RemoveFile(const std::string& path) { return Pick(path)->RemoveFile(path); }

bool InstallationFileSystem::RenameReplacing(const std::string& from, const std::string& to) {
  const bool fromInside = Inside(from);
  if (fromInside != Inside(to)) return false;
  return (fromInside ? view_.get() : outer_)->RenameReplacing(from, to);
}

bool InstallationFileSystem::SyncDirectory(const std::string& path) { return Pick(path)->SyncDirectory(path); }

bool InstallationFileSystem::RenameReplacingUnsynced(const std::string& from, const std::string& to) {
  const bool fromInside = Inside(from);
  if (fromInside != Inside(to)) return false;
  return (fromInside ? view_.get() : outer_)->RenameReplacingUnsynced(from, to);
}

bool InstallationFileSystem::SyncFileSystem(const std::string& path) { return Pick(path)->SyncFileSystem(path); }

bool InstallationFileSystem::ListDirectory(const std::string& path, const std::string& pattern,
                                           std::vector<DirectoryEntry>* entries) {
  return Pick(path)->ListDirectory(path, pattern, entries);
}

std::optional<uint64_t> InstallationFileSystem::FreeSpace(const std::string& path) {
  return Pick(path)->FreeSpace(path);
}
std::string InstallationFileSystem::TemporaryFolder() { return outer_->TemporaryFolder(); }
std::string InstallationFileSystem::ProgramPath() { return outer_->ProgramPath(); }
std::string InstallationFileSystem::CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  return Pick(folder)->CreateUniqueFile(folder, prefix);
}
std::unique_ptr<FileSystem> InstallationFileSystem::Beneath(const std::string& root) {
  return Pick(root)->Beneath(root);
}
std::optional<PathRefusal> InstallationFileSystem::RefusalOf(const std::string& path) {
  return Pick(path)->RefusalOf(path);
}

ScopedInstallationView::ScopedInstallationView(const std::string& installDir) {
  Platform replacement = GetPlatform();
  files_ = std::make_unique<InstallationFileSystem>(replacement.files, installDir);
  if (!files_->IsOpen()) {
    throw Exception("Failed to open the installation folder " + ShownPath(installDir), ErrorKind::CorruptInstallation);
  }
  replacement.files = files_.get();
  platform_ = std::make_unique<ScopedPlatform>(replacement);
}

ScopedInstallationView::~ScopedInstallationView() = default;

std::string RefusalText(const std::string& path) {
  const std::optional<PathRefusal> refusal = GetPlatform().files->RefusalOf(path);
  return refusal ? DescribeRefusal(*refusal) : std::string();
}

}  // namespace twk
