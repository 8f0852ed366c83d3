/*
 * Keeps the list of what an installation consists of and removes those items on uninstall.
 * OpenRecord loads the stored record into four duplicate-free lists, MergeDescription applies a
 * patch description to them, and Save writes them back to the path OpenRecord remembered. Listed
 * paths are absolute, so the installation folder must be set before a relative merge, a rebuild or
 * a removal. The static functions each work on a temporary object of their own.
 */
#include "updater/Uninstaller.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "base/Exception.h"
#include "base/Log.h"
#include "data/InstallationData.h"
#include "io/Document.h"
#include "io/Path.h"
#include "patch/InstallationIndex.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Uninstaller";

}  // namespace

// The set decides whether the item is new; the vector keeps the order of first adding, which is
// the order Save writes.
void Uninstaller::ItemList::Add(const std::string& item) {
  if (present.insert(item).second) items.push_back(item);
}

void Uninstaller::ItemList::RemoveAll(const std::unordered_set<std::string>& removed) {
  if (removed.empty()) return;
  items.erase(std::remove_if(items.begin(), items.end(), [&](const std::string& item) { return removed.count(item) != 0; }),
              items.end());
  // The set must shrink along with the list, or a later Add of the same path would be taken for a
  // duplicate and dropped. Items that were not listed do no harm here.
  for (const std::string& item : removed) present.erase(item);
}

void Uninstaller::ItemList::Clear() {
  items.clear();
  present.clear();
}

Uninstaller::Uninstaller(FileSystem& files) : disk_(files) {}
Uninstaller::~Uninstaller() = default;

bool Uninstaller::OpenRecord(const std::string& recordPath) {
  // Everything read from an earlier record is dropped first, so each failure below leaves empty
  // lists. The installation folder is not reset; it belongs to the caller.
  files_.Clear();
  directories_.Clear();
  registryEntries_.Clear();
  registryGroups_.Clear();
  hive_ = RegistryHive::None;
  registryPath_.clear();
  recordPath_ = recordPath;
  std::string text;
  const DocumentRead read = ReadDocument(disk_, recordPath, DocumentKind::UninstallRecord, &text);
  if (read.status == DocumentRead::Status::Missing) return true;
  PatchInfoFile record;
  try {
    // A refused read is thrown here so that it shares the log line and the false result with a
    // record that does not parse.
    if (!read.Ok()) throw Exception(read.refusal);
    record.LoadText(text, PatchInfoPaths::Unchecked, recordPath, DocumentKind::UninstallRecord);
  } catch (const Exception& error) {
    TWK_LOG(Warning, kUnit) << "The uninstall record " << ShownPath(recordPath) << " is not used: " << error.Message();
    return false;
  }
  // Runs only after the whole record has loaded, so a broken one is never half merged. Its paths
  // are already absolute, hence not relative.
  MergeDescription(record, false);
  return true;
}

void Uninstaller::RebuildFromManifest(const PatchManifest& manifest) {
  // Every file of the tree, and every folder that holds one, below the installation folder.
  std::set<std::string> folders;
  for (const auto& [path, identity] : manifest.files) {
    // An entry that would leave the installation folder is passed over before it is joined to it.
    if (!IsConfinedEntryPath(path)) continue;
    files_.Add(JoinPath(installationFolder_, path));
    for (std::string folder = DirectoryOf(path); !folder.empty(); folder = DirectoryOf(folder)) {
      // A folder seen before had its parents added in the same walk, so the climb can stop. The
      // second file of a folder costs one lookup, however deep the folder lies.
      if (!folders.insert(folder).second) break;
    }
  }
  for (const std::string& folder : folders) directories_.Add(JoinPath(installationFolder_, folder));
}

void Uninstaller::MergeDescription(const PatchInfoFile& description, bool relative) {
  // The first known value wins: what the record states is kept over what a later description says.
  // Both are settled before the merges below, because relative registry paths are joined to
  // registryPath_.
  if (hive_ == RegistryHive::None) hive_ = description.GetRegistryHive();
  if (registryPath_.empty()) registryPath_ = description.GetRegistryPath();

  // Deletions of a kind are applied before its additions, so a path both deleted and added by
  // one description ends up listed.
  auto merge = [&](const std::vector<std::string>& deleted, const std::vector<std::string>& added, ItemList* list,
                   bool isFileSystemPath) {
    auto map = [&](const std::string& path, std::string* mapped) {
      if (!relative) {
        *mapped = path;
        return true;
      }
      // Only file and directory paths are tested for staying inside; registry paths have no folder
      // to climb out of.
      if (isFileSystemPath && !IsConfinedEntryPath(path)) {
        TWK_LOG(Warning, kUnit) << "Skipped a path outside the installation: " << ShownPath(path);
        return false;
      }
      *mapped = JoinPath(isFileSystemPath ? installationFolder_ : registryPath_, path);
      return true;
    };
    std::string mapped;
    std::unordered_set<std::string> removed;
    for (const std::string& path : deleted) {
      // Deletions are mapped exactly like additions, so they match the absolute form in the list.
      if (map(path, &mapped)) removed.insert(mapped);
    }
    list->RemoveAll(removed);
    for (const std::string& path : added) {
      if (map(path, &mapped)) list->Add(mapped);
    }
  };
  // The record keeps no archive names.
  std::vector<std::string> newFiles;
  for (const PatchInfoFileEntry& entry : description.NewFiles()) newFiles.push_back(entry.path);
  merge(description.DeletedFiles(), newFiles, &files_, true);
  merge(description.DeletedDirectories(), description.NewDirectories(), &directories_, true);
  merge(description.DeletedRegistryEntries(), description.NewRegistryEntries(), &registryEntries_, false);
  merge(description.DeletedRegistryGroups(), description.NewRegistryGroups(), &registryGroups_, false);
}

void Uninstaller::AddFile(const std::string& path) { files_.Add(path); }

bool Uninstaller::Save() {
  return WritePatchInfo(disk_, recordPath_, hive_, registryPath_, files_.items, directories_.items, registryEntries_.items,
                        registryGroups_.items);
}

// Both paths go through JoinPath so that they are compared in one form. The installation folder
// itself does not count as inside, since a path must be longer than the prefix. The comparison is
// exact, so a path in different letter case is not inside either.
bool Uninstaller::IsInsideInstallation(const std::string& path) const {
  if (installationFolder_.empty()) return false;
  const std::string prefix = JoinPath(installationFolder_, std::string());
  const std::string normalized = JoinPath(path, std::string());
  if (normalized.size() <= prefix.size() || normalized.compare(0, prefix.size(), prefix) != 0) return false;
  return IsConfinedEntryPath(normalized.substr(prefix.size()));
}

void Uninstaller::RemoveInstalledItems() {
  // Through a view of the installation: a link on the way to a listed path is never followed
  // (the kernel would resolve a ".." after it from the link's target), and a listed link is
  // removed itself, never what it points to.
  std::unique_ptr<FileSystem> view = disk_.Beneath(installationFolder_);
  // Logs a failed removal only when the view names a refusal for the path; other failures pass
  // silently and the loop goes on.
  auto reportRefusal = [&view](const std::string& path) {
    if (std::optional<PathRefusal> refusal = view->RefusalOf(path)) {
      TWK_LOG(Warning, kUnit) << "Not removing " << ShownPath(path) << ": " << DescribeRefusal(*refusal);
    }
  };
  // Files go before directories, because a directory is removed only once it is empty.
  for (const std::string& file : files_.items) {
    if (!IsInsideInstallation(file)) {
      TWK_LOG(Warning, kUnit) << "Not removing a file outside the installation: " << ShownPath(file);
      continue;
    }
    if (!view->RemoveFile(file)) reportRefusal(file);
  }
  // Sorts a copy, so the recorded order stays as it was. A nested path is longer than its
  // parent's, so ordering by length alone puts children first, and equal lengths keep their listed
  // order.
  std::vector<std::string> directories = directories_.items;
  std::stable_sort(directories.begin(), directories.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& directory : directories) {
    if (!IsInsideInstallation(directory)) {
      TWK_LOG(Warning, kUnit) << "Not removing a directory outside the installation: " << ShownPath(directory);
      continue;
    }
    if (!view->RemoveEmptyDirectory(directory)) reportRefusal(directory);
  }
}

bool Uninstaller::RecordAppliedPatch(const std::string& installFolder, const PatchInfoFile& description,
                                     const std::vector<std::string>& removedFiles) {
  const std::string recordPath = JoinPath(installFolder, kRecordFileName);
  // Must be set before the rebuild and the relative merge below, which join their paths to it.
  installationFolder_ = installFolder;
  if (!OpenRecord(recordPath)) {
    // The record is ours to keep: rather than losing the list, what the applied release states
    // of the whole tree takes its place.
    if (description.Manifest().hasManifest) {
      TWK_LOG(Warning, kUnit) << "The uninstall record is rebuilt from the manifest of the applied release.";
      RebuildFromManifest(description.Manifest());
    } else {
      TWK_LOG(Warning, kUnit) << "The uninstall record starts afresh: the applied release states no manifest.";
    }
  }
  // The record lists itself so that an uninstall deletes it with the other files.
  AddFile(recordPath);
  MergeDescription(description, true);
  std::unordered_set<std::string> removed;
  for (const std::string& path : removedFiles) removed.insert(JoinPath(installFolder, path));
  // Comes after the merge, so a path the build removed leaves the list even if the old record or
  // the description put it there. The history and index files are added afterwards and therefore
  // stay listed.
  files_.RemoveAll(removed);
  AddFile(JoinPath(installFolder, kHistoryFileName));
  AddFile(JoinPath(installFolder, InstallationIndex::kFileName));
  // Throws when neither the old record nor the description named a hive.
  const bool saved = Save();
  if (!saved) TWK_LOG(Error, kUnit) << "Failed to write the uninstall record " << ShownPath(recordPath);
  return saved;
}

std::vector<std::string> Uninstaller::InstalledFiles(FileSystem& disk, const std::string& installFolder) {
  std::vector<std::string> files;
  if (installFolder.empty()) return files;
  Uninstaller record(disk);
  record.SetInstallationFolder(installFolder);
  // The result needs no check: a record that can't be used leaves the lists empty, and so the
  // answer is empty.
  record.OpenRecord(JoinPath(installFolder, kRecordFileName));
  // The record holds each path as JoinPath made it from the installation folder.
  const std::string prefix = JoinPath(installFolder, std::string());
  for (const std::string& path : record.Files()) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string relative = path.substr(prefix.size());
    // The updater's own bookkeeping files are left out, which leaves the files of the installed
    // product.
    if (relative == kRecordFileName || relative == kHistoryFileName || relative == InstallationIndex::kFileName ||
        !IsConfinedEntryPath(relative)) {
      continue;
    }
    files.push_back(relative);
  }
  return files;
}

bool Uninstaller::IsMachineWide(FileSystem& disk, const std::string& installFolder) {
  if (installFolder.empty()) return false;
  Uninstaller record(disk);
  record.OpenRecord(JoinPath(installFolder, kRecordFileName));
  // A missing or unusable record leaves the hive at None, which compares as false.
  return record.Hive() == RegistryHive::LocalMachine;
}

void Uninstaller::RemoveInstallation(FileSystem& disk, const std::string& installFolder,
                                     const std::function<void()>& cleanPatchFolders) {
  if (installFolder.empty()) return;
  InstallationData installation;
  // Read before anything is deleted, so an exception from it leaves the installation untouched.
  installation.Read(disk, installFolder);
  Uninstaller record(disk);
  record.SetInstallationFolder(installFolder);
  // A record that cannot be read lists nothing to remove, and nothing is touched.
  if (!record.OpenRecord(JoinPath(installFolder, kRecordFileName))) return;
  // Runs before the listed items are removed, so a listed folder emptied by this cleaning can
  // still go in the directory pass.
  if (cleanPatchFolders) cleanPatchFolders();
  record.RemoveInstalledItems();
  // The journal is deleted last, and only when the record could be used; an early return above
  // leaves it in place.
  PatchProgressFile journal(disk);
  journal.SetFolder(installFolder);
  journal.Remove();
}

}  // namespace twk
