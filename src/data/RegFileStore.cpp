#include "data/RegFileStore.h"

#include "base/Log.h"
#include "base/Text.h"
#include "data/RegFile.h"
#include "io/Document.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\RegFileStore";
constexpr const char* kDirectXKey = "SOFTWARE\\Microsoft\\DirectX";
constexpr const char* kDirectXVersion = "4.09.00.0904";

std::string WithoutOuterSeparators(const std::string& key) {
  size_t first = key.find_first_not_of('\\');
  if (first == std::string::npos) return std::string();
  return key.substr(first, key.find_last_not_of('\\') - first + 1);
}

}  // namespace

const RegFile* RegFileStore::LoadHive(const Location& location) {
  std::optional<FileStamp> stamp = disk_.StampOf(location.file);
  auto cached = parsed_.find(location.file);
  if (cached != parsed_.end() && stamp && cached->second.stamp == stamp) {
    return cached->second.usable ? &cached->second.hive : nullptr;
  }
  Parsed parsed;
  parsed.stamp = stamp;
  std::string text;
  const DocumentRead read = ReadDocument(disk_, location.file, DocumentKind::RegistryHive, &text, location.owner);
  if (read.status == DocumentRead::Status::Missing) {
    parsed.usable = true;
  } else if (read.Ok()) {
    parsed.usable = parsed.hive.Parse(text);
    if (!parsed.usable) TWK_LOG(Warning, kUnit) << ShownPath(location.file)
                                                << " is not a registry file; it is not used.";
  } else {
    TWK_LOG(Warning, kUnit) << read.refusal;
  }
  Parsed& kept = parsed_[location.file] = std::move(parsed);
  return kept.usable ? &kept.hive : nullptr;
}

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
      const bool own = !sid.empty() && key.size() >= sid.size() &&
                       EqualsIgnoreAsciiCase(key.substr(0, sid.size()), sid) &&
                       (key.size() == sid.size() || key[sid.size()] == '\\');
      if (own) {
        *location = {files_.currentUser, under("HKEY_CURRENT_USER", WithoutOuterSeparators(key.substr(sid.size()))), false};
        return true;
      }
      const size_t end = key.find('\\');
      const std::string other = key.substr(0, end);
      if (files_.userHive && !other.empty()) {
        if (RegistryFiles::UserHive file = files_.userHive(other); !file.path.empty()) {
          const std::string rest = end == std::string::npos ? std::string() : WithoutOuterSeparators(key.substr(end));
          *location = {file.path, under("HKEY_CURRENT_USER", rest), true, file.owner};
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
  const RegFile* file = LoadHive(location);
  if (file != nullptr && file->ReadString(location.key, name, value)) return true;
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
  const RegFile* file = LoadHive(location);
  return file != nullptr && file->ReadDword(location.key, name, value);
}

bool RegFileStore::WriteString(RegistryHive hive, const std::string& key, const std::string& name,
                               const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Location location;
  if (!Locate(hive, key, &location) || location.file.empty() || location.readOnly) return false;
  const RegFile* loaded = LoadHive(location);
  if (loaded == nullptr) return false;
  RegFile file = *loaded;
  if (!file.WriteString(location.key, name, value)) return false;
  const std::string folder = DirectoryOf(location.file);
  if (!folder.empty() && !disk_.MakeDirectories(folder)) return false;
  if (!WriteFileAtomically(disk_, location.file, file.Serialize())) return false;
  Parsed& written = parsed_[location.file];
  written.stamp = disk_.StampOf(location.file);
  written.usable = true;
  written.hive = std::move(file);
  return true;
}

}  // namespace twk
