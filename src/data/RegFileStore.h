#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "data/RegFile.h"
#include "platform/FileSystem.h"
#include "platform/RegistryStore.h"

namespace twk {

// Where the three hives are kept: one .reg file each (see RegFile), all reached through the file
// system the store is given.
struct RegistryFiles {
  std::string localMachine;
  std::string currentUser;
  std::string users;
  // The current user's security identifier: HKEY_USERS\<it>\... is that user's own hive, the
  // currentUser file. Empty when unknown.
  std::string currentUserSid;
  // The own hive file of the user with another identifier (HKEY_USERS\<sid>\... reads it as
  // that user's HKEY_CURRENT_USER), with that user's numeric id when the system has them: the file
  // is read only when it is a regular file of that user's. An empty path when that user has none;
  // such a hive is only read, never written. Unset: every other identifier lives in the users file.
  struct UserHive {
    std::string path;
    std::optional<uint64_t> owner = std::nullopt;
  };
  std::function<UserHive(const std::string& sid)> userHive = nullptr;
};

// The registry as a store of .reg text files, read through ReadDocument (regular files only, no
// links followed, within a hive's cap). A file is parsed once and kept while its stamp (size,
// times, identity) stays the same, so other programs (and twk-tool) may change it between calls;
// where the file system tells no stamps, every call reads the file afresh. A write rewrites the
// whole file atomically, keeping every other key and line. A file that is missing reads as an
// empty hive; a file that cannot be used (not a registry file, a link, over the cap) reads as
// empty, is logged once, and is never overwritten. The local-machine hive also answers
// SOFTWARE\Microsoft\DirectX "Version" = "4.09.00.0904" when its file does not say otherwise.
// The files are read and written through disk, which is not owned and must outlive the store.
class RegFileStore final : public RegistryStore {
 public:
  RegFileStore(FileSystem& disk, RegistryFiles files) : disk_(disk), files_(std::move(files)) {}

  bool ReadString(RegistryHive hive, const std::string& key, const std::string& name, std::string* value) override;
  bool ReadDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* value) override;
  bool WriteString(RegistryHive hive, const std::string& key, const std::string& name,
                   const std::string& value) override;

 private:
  struct Location {
    std::string file;
    std::string key;  // the full path in the file, beginning with the hive's name
    bool readOnly = false;
    std::optional<uint64_t> owner = std::nullopt;
  };
  struct Parsed {
    std::optional<FileStamp> stamp;
    bool usable = false;  // false: the file is there but cannot be used
    RegFile hive;
  };
  bool Locate(RegistryHive hive, const std::string& key, Location* location) const;
  // The parsed hive of location's file (an empty one when the file is missing), or null when the
  // file cannot be used. Called with mutex_ held.
  const RegFile* LoadHive(const Location& location);

  FileSystem& disk_;
  RegistryFiles files_;
  std::mutex mutex_;
  std::map<std::string, Parsed> parsed_;
};

}  // namespace twk
