#include "data/RegistryManager.h"

#include "base/Exception.h"
#include "io/Path.h"

namespace twk {
namespace {

constexpr const char* kInstallDir = "Install Dir";
constexpr const char* kLanguage = "Language";
constexpr const char* kBlanks = " \t\n\r";

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(kBlanks);
  // Text of blanks only ends here; otherwise last is at least first, as in " a b ", where 1 and 3
  // give "a b".
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool RegistryManager::LocateInstallation(const std::string& sid, const std::string& keyPath) {
  keyPath_ = keyPath;
  hive_ = RegistryHive::LocalMachine;
  if (IsInstalled()) return true;
  hive_ = RegistryHive::CurrentUser;
  if (IsInstalled()) return true;
  if (!sid.empty()) {
    hive_ = RegistryHive::Users;
    keyPath_ = JoinPath(sid, keyPath);
    if (IsInstalled()) return true;
  }
  // The probes above changed both fields, so they are reset; later reads would otherwise go to the
  // last key tried.
  hive_ = RegistryHive::None;
  keyPath_.clear();
  return false;
}

bool RegistryManager::IsInstalled() const {
  std::string folder;
  return ReadValue(kInstallDir, &folder) && !Trim(folder).empty();
}

std::string RegistryManager::InstallFolder() const {
  std::string folder;
  // A failed read leaves folder empty, so the result need not be checked.
  ReadValue(kInstallDir, &folder);
  return Trim(folder) + "\\MP";
}

std::string RegistryManager::Language() const {
  std::string language;
  ReadValue(kLanguage, &language);
  return language;
}

bool RegistryManager::ReadValue(const std::string& name, std::string* value) const {
  if (hive_ == RegistryHive::None) return false;
  std::string text;
  if (store_ == nullptr || !store_->ReadString(hive_, keyPath_, name, &text)) return false;
  // A stored value ends at its first NUL.
  *value = text.substr(0, text.find('\0'));
  return true;
}

std::string RegistryManager::HiveName(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::Users: return "HKEY_USERS";
    default: throw Exception("Hive not supported");
  }
}

RegistryHive RegistryManager::HiveFromName(const std::string& name) {
  if (name == "HKEY_LOCAL_MACHINE") return RegistryHive::LocalMachine;
  if (name == "HKEY_CURRENT_USER") return RegistryHive::CurrentUser;
  if (name == "HKEY_USERS") return RegistryHive::Users;
  throw Exception("Hive not recognized");
}

}  // namespace twk
