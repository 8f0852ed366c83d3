#pragma once

#include <string>

#include "platform/RegistryStore.h"

namespace twk {

// Reads the string values an installation keeps in the registry ("Install Dir", "Language") under
// its key, in whichever hive it was registered, through store (not owned; null where the program
// has no registry, and nothing is found then). Reads report absence by false or empty results,
// never by an exception.
class RegistryManager {
 public:
  explicit RegistryManager(RegistryStore* store) : store_(store) {}
  RegistryManager(RegistryStore* store, RegistryHive hive, std::string keyPath)
      : store_(store), hive_(hive), keyPath_(std::move(keyPath)) {}
  virtual ~RegistryManager() = default;

  // Looks for the installation under keyPath in HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER, then,
  // when sid is not empty, HKEY_USERS under sid\keyPath; keeps the first hive where it is
  // installed. Without one: hive None, empty key path, false.
  bool LocateInstallation(const std::string& sid, const std::string& keyPath);

  // "Install Dir" exists and is not blank.
  bool IsInstalled() const;
  // "Install Dir" trimmed of " \t\n\r" at both ends, with "\MP" appended (also when missing).
  std::string InstallFolder() const;
  // "Language" as stored, or empty.
  std::string Language() const;
  // One string value of the key; false (value unchanged) when the key or value is missing.
  bool ReadValue(const std::string& name, std::string* value) const;

  RegistryHive Hive() const { return hive_; }
  const std::string& KeyPath() const { return keyPath_; }

  // "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS"; any other hive throws Exception
  // "Hive not supported".
  static std::string HiveName(RegistryHive hive);
  // The inverse, case-sensitive; any other text throws Exception "Hive not recognized".
  static RegistryHive HiveFromName(const std::string& name);

 private:
  RegistryStore* store_;
  RegistryHive hive_ = RegistryHive::None;
  std::string keyPath_;
};

}  // namespace twk
