#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/RegistryStore.h"

namespace twk {

// Where the three hives are kept: one .reg file each (see RegFile), all reached through
// GetPlatform().files.
struct RegistryFiles {
  std::string localMachine;
  std::string currentUser;
  std::string users;
  // The current user's security identifier: HKEY_USERS\<it>\... is that user's own hive, the
  // currentUser file. Empty when unknown.
  std::string currentUserSid;
  // The own hive file of the user with another identifier (HKEY_USERS\<sid>\... reads it as
  // that user's HKEY_CURRENT_USER), or empty when that user has none; such a hive is only read,
  // never written. Unset: every other identifier lives in the users file.
  std::function<std::string(const std::string& sid)> userHive = nullptr;
};

// The registry as a store of .reg text files. Every call reads the file afresh, so other programs
// (and twk-tool) may change it between calls; a write rewrites the whole file atomically, keeping
// every other key and line. A file that is missing reads as an empty hive; a file that is not a
// registry file reads as empty and is never overwritten. The local-machine hive also answers
// SOFTWARE\Microsoft\DirectX "Version" = "4.09.00.0904" when its file does not say otherwise.
class RegFileStore final : public RegistryStore {
 public:
  explicit RegFileStore(RegistryFiles files) : files_(std::move(files)) {}

  bool ReadString(RegistryHive hive, const std::string& key, const std::string& name, std::string* value) override;
  bool ReadDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* value) override;
  bool WriteString(RegistryHive hive, const std::string& key, const std::string& name,
                   const std::string& value) override;

 private:
  struct Location {
    std::string file;
    std::string key;  // the full path in the file, beginning with the hive's name
    bool readOnly = false;
  };
  bool Locate(RegistryHive hive, const std::string& key, Location* location) const;

  RegistryFiles files_;
  std::mutex mutex_;
};

}  // namespace twk
