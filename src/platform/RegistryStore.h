#pragma once

#include <cstdint>
#include <string>

namespace twk {

enum class RegistryHive { None, LocalMachine, CurrentUser, Users };

// The registry: hives of keys holding named values. Keys are given below their hive without a
// leading "\", e.g. "SOFTWARE\Quillmark\Tarnwick". Absence is a false result, never an exception.
// Thread-safe.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  virtual bool ReadString(RegistryHive hive, const std::string& key, const std::string& name, std::string* value) = 0;
  virtual bool ReadDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* value) = 0;
  // Stores a string value, creating the key. False when the hive cannot be written.
  virtual bool WriteString(RegistryHive hive, const std::string& key, const std::string& name,
                           const std::string& value) = 0;
};

}  // namespace twk
