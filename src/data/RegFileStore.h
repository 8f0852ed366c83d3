#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "data/RegFile.h"
#include "platform/FileSystem.h"
#include "platform/RegistryFiles.h"
#include "platform/RegistryStore.h"

namespace twk {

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
