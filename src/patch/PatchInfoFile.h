#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Document.h"
#include "patch/PatchManifest.h"
#include "platform/RegistryStore.h"

namespace twk {

class FileSystem;

// One file entry of a description.
struct PatchInfoFileEntry {
  std::string path;     // relative to the installation folder
  std::string archive;  // the archive's file name
  bool operator==(const PatchInfoFileEntry&) const = default;
};

// Everything a description can say.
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

// How Load treats the paths of a document.
enum class PatchInfoPaths {
  // A patch description: every Path, every File and every registry name must be a relative path
  // that stays inside its folder (and names something in it), or the load fails before anyone can
  // use the value.
  Confined,
  // The uninstall record (absolute paths; the uninstaller confines them to the installation when
  // it acts on them), or a document that is only shown.
  Unchecked,
};

// A patch description ("patchinfo.xml"; the uninstall record uses the same document), loaded once
// into a value that the download list, the applier and the uninstall record read and that nobody
// changes afterwards. Under the root: FileChanges (diff, new, delete), DirectoryChanges (delete,
// new), RegistryChanges and RegistryGroupChanges (delete, new), RegistryHive, RegistryPath and
// SpaceRequirement. Entries are empty elements with a Path attribute, and for file diffs and
// additions a File attribute naming the archive. Only the first group of each name counts, and in
// it only the entries of the expected names. A missing group, entry or attribute is no error of
// the format: lists come out empty and attributes as empty strings (which Confined then refuses).
class PatchInfoFile {
 public:
  PatchInfoFile();
  virtual ~PatchInfoFile();

  // Reads and parses the file (through files, as a document of kind), replacing
  // what was loaded. Throws "Failed to load patch info file." when it cannot be read (a link, not a
  // regular file, over the cap of its kind: the message then goes on with the reason) or parsed,
  // "Hive not recognized" for a RegistryHive other than the three names, and, in the Confined
  // form, "Unsafe path in patch info file: " + the path for the first path that is empty,
  // absolute, carries a drive or climbs out of its folder. After a failure the value is empty.
  void Load(FileSystem& files, const std::string& path, PatchInfoPaths paths = PatchInfoPaths::Confined,
            DocumentKind kind = DocumentKind::Description);
  // The same for a document already read (the bytes whose signature was checked), which name
  // names in a refusal.
  void LoadText(const std::string& text, PatchInfoPaths paths, const std::string& name,
                DocumentKind kind = DocumentKind::Description);

  const PatchInfoContent& Content() const { return content_; }
  const std::vector<PatchInfoFileEntry>& DiffFiles() const { return content_.diffFiles; }
  const std::vector<PatchInfoFileEntry>& NewFiles() const { return content_.newFiles; }
  const std::vector<std::string>& DeletedFiles() const { return content_.deletedFiles; }
  const std::vector<std::string>& DeletedDirectories() const { return content_.deletedDirectories; }
  const std::vector<std::string>& NewDirectories() const { return content_.newDirectories; }
  const std::vector<std::string>& DeletedRegistryEntries() const { return content_.deletedRegistryEntries; }
  const std::vector<std::string>& NewRegistryEntries() const { return content_.newRegistryEntries; }
  const std::vector<std::string>& DeletedRegistryGroups() const { return content_.deletedRegistryGroups; }
  const std::vector<std::string>& NewRegistryGroups() const { return content_.newRegistryGroups; }

  // The archive names of the diff and new entries, each once, in byte order.
  std::vector<std::string> ArchiveNames() const;

  // Child elements of the first FileChanges plus those of the first DirectoryChanges, whatever
  // their names: the total of the applier's progress count.
  int CountChanges() const { return changeCount_; }

  RegistryHive GetRegistryHive() const { return content_.hive; }
  const std::string& GetRegistryPath() const { return content_.registryPath; }
  // The bytes the patch needs, or -1 when unknown.
  int64_t GetSpaceRequirement() const { return content_.spaceRequirement; }
  // The base version, manifest, delta sources and archives the description states (checked by
  // Load: in the Confined form paths confined; always sizes and digests well formed; see
  // PatchManifest.h).
  const PatchManifest& Manifest() const { return content_.manifest; }

 private:
  PatchInfoContent content_;
  int changeCount_ = 0;
};

// Writes a whole description to path through disk, atomically replacing any file there: the
// declaration, the root HaldenRavuPatch, the four groups (present even when empty; in FileChanges the diff, new and
// delete entries in that order, in DirectoryChanges delete then new), RegistryHive, RegistryPath and
// SpaceRequirement. Throws "Hive not supported" for a hive other than the three, before anything is
// written. Returns false when the file could not be written.
[[nodiscard]] bool WritePatchDescription(FileSystem& disk, const std::string& path, const PatchInfoContent& content);

// Writes the record form (the uninstall record): one new entry with a Path attribute per item in
// each of the four groups, in the order given, then RegistryHive and RegistryPath. Throws "Hive not
// supported" for a hive other than the three, before anything is written. Returns false when the
// file could not be written.
[[nodiscard]] bool WritePatchInfo(FileSystem& disk, const std::string& path, RegistryHive hive,
                                  const std::string& registryPath, const std::vector<std::string>& files,
                                  const std::vector<std::string>& directories,
                                  const std::vector<std::string>& registryEntries,
                                  const std::vector<std::string>& registryGroups);

}  // namespace twk
