#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "patch/PatchManifest.h"
#include "platform/RegistryStore.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace twk {

// A patch description ("patchinfo.xml"; the uninstall record uses the same document): under the
// root, FileChanges (diff, new, delete), DirectoryChanges (delete, new), RegistryChanges and
// RegistryGroupChanges (delete, new), RegistryHive, RegistryPath and SpaceRequirement. Entries are
// empty elements with a Path attribute, and for file diffs and additions a File attribute naming
// the archive. Missing groups, entries or attributes are not errors: lists come out empty and
// attributes as empty strings. One thread at a time.
class PatchInfoFile {
 public:
  PatchInfoFile();
  virtual ~PatchInfoFile();
  PatchInfoFile(const PatchInfoFile&) = delete;
  PatchInfoFile& operator=(const PatchInfoFile&) = delete;

  // Parses the file (read through the platform file system). Throws "Failed to load patch info
  // file." when it cannot be read or parsed, and "Hive not recognized" for a RegistryHive other than
  // the three names. Does not position the lists: call Rewind before walking them.
  void Load(const std::string& path);

  // Puts all nine lists back at their first entry.
  void Rewind();

  // Each returns false, leaving the outputs as they were, at the end of its list; otherwise sets
  // the outputs from the current entry, moves to the next entry of the same name, and returns true.
  bool NextDiffFile(std::string* path, std::string* archive);
  bool NextNewFile(std::string* path, std::string* archive);
  bool NextDeletedFile(std::string* path);
  bool NextDeletedDirectory(std::string* path);
  bool NextNewDirectory(std::string* path);
  bool NextDeletedRegistryEntry(std::string* path);
  bool NextNewRegistryEntry(std::string* path);
  bool NextDeletedRegistryGroup(std::string* path);
  bool NextNewRegistryGroup(std::string* path);

  // Child elements of the first FileChanges plus those of the first DirectoryChanges, whatever
  // their names: the total of the applier's progress count.
  int CountChanges() const;

  RegistryHive GetRegistryHive() const { return hive_; }
  const std::string& GetRegistryPath() const { return registryPath_; }
  // The bytes the patch needs, or -1 when unknown.
  int64_t GetSpaceRequirement() const { return spaceRequirement_; }
  // The base version, manifest, delta sources and archives the description states (checked by
  // Load: paths confined, sizes and digests well formed; see PatchManifest.h).
  const PatchManifest& Manifest() const { return manifest_; }

  // Throws Exception "Unsafe path in patch info file: " + the path for the first Path or File
  // attribute of the file and directory lists that is empty, absolute, has a drive or climbs out
  // with "..". Call before touching anything. Does not move the list cursors.
  void CheckPathsConfined() const;

 private:
  enum List { kDiff, kNewFile, kDeletedFile, kDeletedDir, kNewDir, kDeletedReg, kNewReg, kDeletedGroup,
              kNewGroup, kListCount };

  bool Next(List list, std::string* path, std::string* archive);

  std::unique_ptr<tinyxml2::XMLDocument> document_;
  tinyxml2::XMLElement* root_ = nullptr;
  tinyxml2::XMLElement* cursors_[kListCount] = {};
  RegistryHive hive_ = RegistryHive::LocalMachine;
  std::string registryPath_;
  int64_t spaceRequirement_ = -1;
  PatchManifest manifest_;
};

// One file entry of a description.
struct PatchInfoFileEntry {
  std::string path;     // relative to the installation folder
  std::string archive;  // the archive's file name
};

// Everything a description can say, for writing one.
struct PatchInfoContent {
  std::vector<PatchInfoFileEntry> diffFiles;
  std::vector<PatchInfoFileEntry> newFiles;
  std::vector<std::string> deletedFiles;
  std::vector<std::string> deletedDirectories;
  std::vector<std::string> newDirectories;
  std::vector<std::string> deletedRegistryEntries;
  std::vector<std::string> newRegistryEntries;
  std::vector<std::string> deletedRegistryGroups;
  std::vector<std::string> newRegistryGroups;
  RegistryHive hive = RegistryHive::LocalMachine;
  std::string registryPath;
  int64_t spaceRequirement = -1;  // SpaceRequirement is written only when >= 0
  PatchManifest manifest;         // written after SpaceRequirement, as far as it has parts
};

// Writes a whole description to path, atomically replacing any file there: the declaration, the
// root HaldenRavuPatch, the four groups (present even when empty; in FileChanges the diff, new and
// delete entries in that order, in DirectoryChanges delete then new), RegistryHive, RegistryPath and
// SpaceRequirement. Throws "Hive not supported" for a hive other than the three, before anything is
// written. Returns false when the file could not be written.
[[nodiscard]] bool WritePatchDescription(const std::string& path, const PatchInfoContent& content);

// Writes the record form (the uninstall record): one new entry with a Path attribute per item in
// each of the four groups, in the order given, then RegistryHive and RegistryPath. Throws "Hive not
// supported" for a hive other than the three, before anything is written. Returns false when the
// file could not be written.
[[nodiscard]] bool WritePatchInfo(const std::string& path, RegistryHive hive, const std::string& registryPath,
                                  const std::vector<std::string>& files, const std::vector<std::string>& directories,
                                  const std::vector<std::string>& registryEntries,
                                  const std::vector<std::string>& registryGroups);

}  // namespace twk
