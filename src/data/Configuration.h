#pragma once

#include <string>
#include <vector>

namespace twk {

// The addresses, folder names and product constants of a run, built into the program. Empty until
// SetDefaults; afterwards only SetUpdateAddresses changes the three addresses, before they are used.
class Configuration {
 public:
  Configuration() = default;
  virtual ~Configuration() = default;

  // Assigns the built-in values.
  void SetDefaults();

  // Where releases are published, a build setting: the base address of version.txt and of the
  // patch and build folders. Empty: the program's own folder.
  static std::string BuiltInUpdateUrl();
  // The public key (the base64 line of a minisign public key) that releases must be signed with, a
  // build setting; empty when releases are not verified.
  static std::string BuiltInPublicKey();
  // Replaces the addresses of the latest-version file and the bases of patches and builds.
  void SetUpdateAddresses(std::string latestVersionUrl, std::string patchUrl, std::string completeInstallUrl);

  // Address of the latest-version file; relative, so it is read from the program's own folder.
  std::string LatestVersionUrl() const { return latestVersionUrl_; }
  // Base addresses of patch files and of complete builds; empty means the program's own folder.
  std::string PatchUrl() const { return patchUrl_; }
  std::string CompleteInstallUrl() const { return completeInstallUrl_; }
  // The patch working folder below the installation folder, and the patched-files folder below it.
  std::string PatchInstallPath() const { return patchInstallPath_; }
  std::string PatchedFilesPath() const { return patchedFilesPath_; }
  std::string PatchInfoFilename() const { return patchInfoFilename_; }
  // Extra command-line text for the game.
  std::string GameParameters() const { return gameParameters_; }
  // The installation's key below its registry hive.
  std::string ProductRegistryKey() const { return productRegistryKey_; }
  // The least DirectX major version accepted.
  std::string RequiredDirectXVersion() const { return requiredDirectXVersion_; }
  // The game program in the installation folder.
  std::string GameExecutable() const { return gameExecutable_; }
  // The operating-system names the workflow runs on, in order; a copy.
  std::vector<std::string> SupportedSystems() const { return supportedSystems_; }

 private:
  std::string latestVersionUrl_;
  std::string patchUrl_;
  std::string completeInstallUrl_;
  std::string patchInstallPath_;
  std::string patchedFilesPath_;
  std::string patchInfoFilename_;
  std::string gameParameters_;
  std::string productRegistryKey_;
  std::string requiredDirectXVersion_;
  std::string gameExecutable_;
  std::vector<std::string> supportedSystems_;
};

}  // namespace twk
