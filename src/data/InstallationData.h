#pragma once

#include <map>
#include <string>
#include <vector>

namespace twk {

class FileSystem;

// The record an installation keeps about itself in "InstallationData.xml" in the installation
// folder: the installed version ("-1" while a patch is being applied), the version of the installer
// that last installed or patched it, two licence markers and a map of component digests that is
// carried from one run to the next. The workflow reads and assigns the version fields directly.
// Not thread-safe: one owner uses it on one thread.
class InstallationData {
 public:
  // The version of this installer, written into PatcherVersion at the start of every download of a
  // patch or build. A record made by a newer or an older installer is refused by the update flow.
  static constexpr int kInstallerVersion = 3;
  static constexpr const char* kFileName = "InstallationData.xml";

  InstallationData() = default;
  virtual ~InstallationData() = default;

  // Remembers folder and sets the file path to folder joined with "InstallationData.xml".
  void SetFolder(const std::string& folder);

  // SetFolder(folder), then reads the record. Throws Exception "Failed to load InstallationData
  // file." when the file cannot be read (a link, not a regular file, over the record's cap: the
  // message then goes on with the reason) or is not well-formed XML, and "Failed to read
  // InstallationData file." when CurrentVersion or PatcherVersion is missing or empty; fields read
  // before the failure stay set. Missing licence markers read as "0". Map entries read from the file
  // are added to those already held, replacing equal names.
  void Read(FileSystem& files, const std::string& folder);

  // Reads the record from a file of any name (its folder becomes the record's folder).
  void ReadFile(FileSystem& files, const std::string& filePath);

  // Replaces the file with all fields, atomically: a crash leaves the old record or the new one.
  // Never throws; returns false (and logs) when the file could not be written, with the system's
  // reason as the thread's LastSystemError (SystemFailure makes the caller's Exception of it).
  [[nodiscard]] bool Write(FileSystem& files) const;

  // Stores number as the standard stream formats a float by default: 3 gives "3", 2.5 gives "2.5".
  void SetPatcherVersion(float number);

  // The record as written to the file (the standard XML layout with the declaration).
  std::string ToXml() const;

  const std::string& Folder() const { return folder_; }
  const std::string& FilePath() const { return filePath_; }

  std::string currentVersion;
  std::string patcherVersion;
  std::string eulaVersion;
  std::string pbEulaVersion;
  // Component name to digest, ordered by name comparing bytes.
  std::map<std::string, std::string> installedHashes;
  // The newest signed version this installation has accepted (NewestAcceptedVersion; empty when
  // none): a signed but older version is never applied after it, whatever the record says.
  std::string newestAcceptedVersion;
  // The files (as descriptions write paths) that the last update could not make what its version
  // states (FilesToRepair): the record's version holds except for them, and the next run repairs
  // them.
  std::vector<std::string> filesToRepair;

 private:
  // Reads the file at filePath_ (a regular file within the record's cap) and parses it.
  void Load(FileSystem& files);
  void Parse(const std::string& contents);

  std::string folder_;
  std::string filePath_;
};

}  // namespace twk
