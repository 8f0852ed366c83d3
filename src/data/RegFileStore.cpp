/*
 * Answers registry reads and writes from hive text files. Locate turns a hive and key into a file,
 * the full key used inside it and a read-only flag; LoadHive then parses that file with RegFile.
 * Each call loads the file again under the mutex and keeps no parsed hive afterwards, and a write
 * saves the whole text back.
 */
#include "data/RegFileStore.h"

#include "data/RegFile.h"
#include "io/Path.h"
#include "io/Text.h"
#include "io/WholeFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

constexpr const char* kDirectXKey = "SOFTWARE\\Microsoft\\DirectX";
constexpr const char* kDirectXVersion = "4.09.00.0904";

// The hive's file: false when it exists but is not a registry file. A missing file is empty.
bool LoadHive(const std::string& path, RegFile* hive) {
  if (!GetPlatform().files->PathExists(path)) return true;
  std::string text;
  return ReadWholeFile(path, &text) && hive->Parse(text);
}

std::string WithoutOuterSeparators(const std::string& key) {
  size_t first = key.find_first_not_of('\\');
  if (first == std::string::npos) return std::string();
  return key.substr(first, key.find_last_not_of('\\') - first + 1);
}

}  // namespace

bool RegFileStore::Locate(RegistryHive hive, const std::string& rawKey, Location* location) const {
  const std::string key = WithoutOuterSeparators(rawKey);
  auto under = [&key](const char* hiveName, const std::string& subkey) {
    return subkey.empty() ? std::string(hiveName) : std::string(hiveName) + "\\" + subkey;
  };
  switch (hive) {
    case RegistryHive::LocalMachine:
      *location = {files_.localMachine, under("HKEY_LOCAL_MACHINE", key), false};
      return true;
    case RegistryHive::CurrentUser:
      *location = {files_.currentUser, under("HKEY_CURRENT_USER", key), false};
      return true;
    case RegistryHive::Users: {
      const std::string& sid = files_.currentUserSid;
      // The character after the SID must be a separator or the end, otherwise S-1-5-21-1 would
      // also claim the keys of S-1-5-21-10.
      const bool own = !sid.empty() && key.size() >= sid.size() &&
                       EqualsIgnoreAsciiCase(key.substr(0, sid.size()), sid) &&
                       (key.size() == sid.size() || key[sid.size()] == '\\');
      // The user's own SID leads to the same file and key as CurrentUser, so a value written by
      // one route is found by the other.
      if (own) {
        *location = {files_.currentUser, under("HKEY_CURRENT_USER", WithoutOuterSeparators(key.substr(sid.size()))), false};
        return true;
      }
      const size_t end = key.find('\\');
      const std::string other = key.substr(0, end);
      // Another user's hive is offered for reading only. Without a userHive function, or when it
      // returns an empty path, the key falls through to the shared users file.
      if (files_.userHive && !other.empty()) {
        if (std::string file = files_.userHive(other); !file.empty()) {
          // substr would throw if given npos, which is what end holds when the key is the bare
          // SID.
          const std::string rest = end == std::string::npos ? std::string() : WithoutOuterSeparators(key.substr(end));
          *location = {file, under("HKEY_CURRENT_USER", rest), true};
          return true;
        }
      }
      *location = {files_.users, under("HKEY_USERS", key), false};
      return true;
    }
    case RegistryHive::None: break;
  }
  return false;
}

bool RegFileStore::ReadString(RegistryHive hive, const std::string& key, const std::string& name, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Location location;
  if (!Locate(hive, key, &location)) return false;
  RegFile file;
  if (LoadHive(location.file, &file) && file.ReadString(location.key, name, value)) return true;
  // A stored version takes precedence; this fixed answer serves when the file or the value cannot
  // be read.
  if (hive == RegistryHive::LocalMachine && EqualsIgnoreAsciiCase(WithoutOuterSeparators(key), kDirectXKey) &&
      EqualsIgnoreAsciiCase(name, "Version")) {
    *value = kDirectXVersion;
    return true;
  }
  return false;
}

bool RegFileStore::ReadDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Location location;
  if (!Locate(hive, key, &location)) return false;
  RegFile file;
  return LoadHive(location.file, &file) && file.ReadDword(location.key, name, value);
}

bool RegFileStore::WriteString(RegistryHive hive, const std::string& key, const std::string& name,
                               const std::string& value) {
  // Held from load to save, so two writes through this store cannot overwrite each other's change.
  std::lock_guard<std::mutex> lock(mutex_);
  Location location;
  if (!Locate(hive, key, &location) || location.file.empty() || location.readOnly) return false;
  RegFile file;
  // Stops before the save, so an existing file that cannot be read or parsed is not replaced by a
  // nearly empty hive.
  if (!LoadHive(location.file, &file)) return false;
  if (!file.WriteString(location.key, name, value)) return false;
  const std::string folder = DirectoryOf(location.file);
  // The first write to a hive may come before its folder exists.
  if (!folder.empty() && !GetPlatform().files->MakeDirectories(folder)) return false;
  return WriteFileAtomically(location.file, file.Serialize());
}

}  // namespace twk
