#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/RegistryStore.h"

namespace twk {

class FileSystem;
class PatchInfoFile;
struct PatchManifest;

// The uninstall record "Uninstall.xml" of an installation: every file and directory that patches
// added (absolute paths), the registry entries and groups they named (full registry paths), and
// the hive and key of the installation. It is written in the patch description format, one `new`
// entry per item. Each applied patch brings it up to date (RecordAppliedPatch); the cleanup mode
// removes what it lists (RemoveInstallation).
//
// Removal never reaches outside the installation folder: a listed path that does not lie below
// it (after "." and ".." are resolved) is skipped and logged, and with no installation folder
// nothing is removed. A missing or unreadable record reads as an empty one; it is never an error.
// One object per use, on one thread.
class Uninstaller {
 public:
  static constexpr const char* kRecordFileName = "Uninstall.xml";
  static constexpr const char* kHistoryFileName = "UpdateHistory.log";

  // The record and the installation are read and changed through files, which is not owned and
  // must outlive the object.
  explicit Uninstaller(FileSystem& files);
  virtual ~Uninstaller();
  Uninstaller(const Uninstaller&) = delete;
  Uninstaller& operator=(const Uninstaller&) = delete;

  // The folder that relative paths of a description are joined to, and below which removal stays.
  void SetInstallationFolder(const std::string& folder) { installationFolder_ = folder; }

  // Empties the lists, forgets hive and registry path, remembers recordPath and merges the record
  // found there (as absolute paths). False, with the lists left empty and the reason logged, when a
  // record is there but cannot be used (a link, not a regular file, over the record's cap, not a
  // record); a missing record is an empty one.
  bool OpenRecord(const std::string& recordPath);

  // Lists every file of manifest and every folder that holds one, below the installation folder:
  // the record of an installation that matches the manifest.
  void RebuildFromManifest(const PatchManifest& manifest);

  // Merges a loaded patch description (or a record): per kind, its deletions leave the list, then
  // its additions join it; diffs change nothing. With relative set, file and directory paths are
  // joined to the installation folder (paths that climb out of it are skipped) and registry paths
  // to the registry path. Takes the description's hive and registry path when none is known yet.
  void MergeDescription(const PatchInfoFile& description, bool relative);

  // Adds path to the file list unless it is there already.
  void AddFile(const std::string& path);

  // Writes the record to the record path, atomically. Throws Exception "Hive not supported" when
  // no hive is known (nothing is written then); false when the file could not be written.
  bool Save();

  // Deletes every listed file, then every listed directory that is empty, longest path first so
  // that nested directories go before their parents. Items that resist stay; the record itself is
  // not rewritten. Registry items are not acted upon.
  void RemoveInstalledItems();

  // After a patch or build was applied to installFolder: opens installFolder\Uninstall.xml (one
  // that cannot be used is rebuilt from the description's manifest, when it states one), lists
  // the record itself, merges the applied description (relative), lists UpdateHistory.log and
  // saves. Throws what Save throws; false when the file could not be written.
  // removedFiles (relative, as descriptions write paths): files of earlier versions the applied
  // build removed, which leave the list.
  bool RecordAppliedPatch(const std::string& installFolder, const PatchInfoFile& description,
                          const std::vector<std::string>& removedFiles = {});

  // The files the record in installFolder lists that lie below it, relative to it (as
  // descriptions write paths), without the record itself and the history file.
  static std::vector<std::string> InstalledFiles(FileSystem& files, const std::string& installFolder);

  // Whether the record in installFolder names HKEY_LOCAL_MACHINE. False for an empty folder (no
  // registered installation) and for a missing or unreadable record.
  static bool IsMachineWide(FileSystem& files, const std::string& installFolder);

  // The cleanup mode's removal of the installation in installFolder (the registered one): reads
  // its installation record (the Exception of an unreadable record passes to the caller and
  // nothing is removed), calls cleanPatchFolders (the update flow's cleaning of the working
  // folders; may be empty), removes what Uninstall.xml lists and deletes the patch journal and
  // its backup. Does nothing when installFolder is empty, or when Uninstall.xml is there but cannot
  // be used (logged).
  static void RemoveInstallation(FileSystem& files, const std::string& installFolder,
                                 const std::function<void()>& cleanPatchFolders);

  const std::vector<std::string>& Files() const { return files_.items; }
  const std::vector<std::string>& Directories() const { return directories_.items; }
  const std::vector<std::string>& RegistryEntries() const { return registryEntries_.items; }
  const std::vector<std::string>& RegistryGroups() const { return registryGroups_.items; }
  RegistryHive Hive() const { return hive_; }
  const std::string& RegistryPath() const { return registryPath_; }
  const std::string& RecordPath() const { return recordPath_; }

 private:
  // Items in the order they were added, each at most once, with a set beside them so that adding
  // and removing cost no walk through the list: a merge is n log n, not n squared.
  struct ItemList {
    std::vector<std::string> items;
    std::unordered_set<std::string> present;

    void Add(const std::string& item);
    // Removes every item of the set, in one pass.
    void RemoveAll(const std::unordered_set<std::string>& removed);
    void Clear();
  };

  bool IsInsideInstallation(const std::string& path) const;

  FileSystem& disk_;
  ItemList files_;
  ItemList directories_;
  ItemList registryEntries_;
  ItemList registryGroups_;
  std::string installationFolder_;
  std::string registryPath_;
  std::string recordPath_;
  RegistryHive hive_ = RegistryHive::None;
};

}  // namespace twk
