#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "patch/PatchManifest.h"
#include "platform/FileSystem.h"

namespace twk {

// What the updater last verified of an installation's files, kept beside the record
// ("InstalledFiles.idx"), so that a check looks at each file's metadata and hashes only what looks
// different, as a version-control index does. Each entry says: the file at this path held these
// bytes (size and SHA-256) when it had this stamp (size, modification and change times, device and
// file number). An entry vouches for a file only while the file's stamp is the same and was taken
// well before the index was written: a file changed within a second of the index (the racy case
// of a version-control index) is hashed again. The index is a cache the updater writes after it
// verified what it lists; a missing, unreadable or foreign index is an empty one.
class InstallationIndex {
 public:
  static constexpr const char* kFileName = "InstalledFiles.idx";

  struct Entry {
    FileIdentity identity;
    FileStamp stamp;
    bool operator==(const Entry&) const = default;
  };

  // The version the index describes, and whether it lists every file of that version's manifest
  // (so that it can stand in for the manifest when nothing else is asked).
  std::string version;
  bool complete = false;
  std::map<std::string, Entry> files;  // keyed by path as descriptions write it

  // Reads the index of installDir; false (and an empty index) when there is none that reads.
  bool Load(FileSystem& fs, const std::string& installDir);
  // Writes it atomically; false when it could not be written.
  bool Save(FileSystem& fs, const std::string& installDir) const;

  // Whether the entry of path vouches that a file whose stamp is now holds identity.
  bool Vouches(const std::string& path, const FileIdentity& identity, const FileStamp& now) const;

  // The entries as a manifest of the version.
  PatchManifest AsManifest() const;

 private:
  int64_t writtenNanoseconds_ = 0;  // the index file's own modification time when it was read
};

}  // namespace twk
