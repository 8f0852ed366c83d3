#include "io/InstallationView.h"

#include "base/Exception.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

// Gives a form used only for comparing: "a\b\" becomes "a/b", while "/" stays as it is. The file
// system calls still receive the path as the caller wrote it.
std::string Native(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

}  // namespace

struct InstallationFileSystem::View {
  std::string folder;
  std::string rootNative;
  std::unique_ptr<FileSystem> files;

  bool Inside(const std::string& path) const {
    if (rootNative.empty()) return false;
    const std::string native = Native(path);
    return native.compare(0, rootNative.size(), rootNative) == 0 &&
           (native.size() == rootNative.size() || native[rootNative.size()] == '/' || rootNative == "/");
  }
};

InstallationFileSystem::InstallationFileSystem(FileSystem& outer) : outer_(outer) {}

InstallationFileSystem::~InstallationFileSystem() = default;

void InstallationFileSystem::Open(const std::string& installDir) {
  Close();
  auto view = std::make_shared<View>();
  view->folder = installDir;
  view->rootNative = Native(installDir);
  view->files = outer_.Beneath(installDir);
  if (view->files == nullptr) {
    throw Exception("Failed to open the installation folder " + ShownPath(installDir), ErrorKind::CorruptInstallation);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = std::move(view);
}

void InstallationFileSystem::Close() {
  std::shared_ptr<const View> closed;
  std::lock_guard<std::mutex> lock(mutex_);
  closed.swap(view_);
}

std::string InstallationFileSystem::Folder() const {
  const std::shared_ptr<const View> view = Current();
  return view != nullptr ? view->folder : std::string();
}

std::shared_ptr<const InstallationFileSystem::View> InstallationFileSystem::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

InstallationFileSystem::Chosen InstallationFileSystem::Pick(const std::string& path) const {
  std::shared_ptr<const View> view = Current();
  FileSystem* files = view != nullptr && view->Inside(path) ? view->files.get() : &outer_;
  return {std::move(view), files};
}

InstallationFileSystem::Chosen InstallationFileSystem::PickForRename(const std::string& from,
                                                                     const std::string& to) const {
  std::shared_ptr<const View> view = Current();
  const bool fromInside = view != nullptr && view->Inside(from);
  const bool toInside = view != nullptr && view->Inside(to);
  if (fromInside != toInside) return {std::move(view), nullptr};
  FileSystem* files = fromInside ? view->files.get() : &outer_;
  return {std::move(view), files};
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
  const Chosen chosen = PickForRename(from, to);
  return chosen.files != nullptr && chosen->RenameReplacing(from, to);
}

bool InstallationFileSystem::SyncDirectory(const std::string& path) { return Pick(path)->SyncDirectory(path); }

bool InstallationFileSystem::RenameReplacingUnsynced(const std::string& from, const std::string& to) {
  const Chosen chosen = PickForRename(from, to);
  return chosen.files != nullptr && chosen->RenameReplacingUnsynced(from, to);
}

bool InstallationFileSystem::SyncFileSystem(const std::string& path) { return Pick(path)->SyncFileSystem(path); }

bool InstallationFileSystem::ListDirectory(const std::string& path, const std::string& pattern,
                                           std::vector<DirectoryEntry>* entries) {
  return Pick(path)->ListDirectory(path, pattern, entries);
}

std::optional<uint64_t> InstallationFileSystem::FreeSpace(const std::string& path) {
  return Pick(path)->FreeSpace(path);
}
std::string InstallationFileSystem::TemporaryFolder() { return outer_.TemporaryFolder(); }
std::string InstallationFileSystem::ProgramPath() { return outer_.ProgramPath(); }
std::string InstallationFileSystem::CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  return Pick(folder)->CreateUniqueFile(folder, prefix);
}
std::unique_ptr<FileSystem> InstallationFileSystem::Beneath(const std::string& root) {
  return Pick(root)->Beneath(root);
}
std::optional<PathRefusal> InstallationFileSystem::RefusalOf(const std::string& path) {
  return Pick(path)->RefusalOf(path);
}

std::string RefusalText(FileSystem& files, const std::string& path) {
  const std::optional<PathRefusal> refusal = files.RefusalOf(path);
  return refusal ? DescribeRefusal(*refusal) : std::string();
}

}  // namespace twk
