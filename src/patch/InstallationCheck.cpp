#include "patch/InstallationCheck.h"

#include <optional>

#include "io/FileDigest.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {

std::vector<InstallationDifference> CheckInstallation(FileSystem& files, const std::string& installDir,
                                                      const PatchManifest& manifest,
                                                      const InstallationCheckOptions& options) {
  std::vector<InstallationDifference> differences;
  const auto verified = [&options](const std::string& path, const FileIdentity& identity, const FileStamp& stamp) {
    if (options.verified != nullptr) options.verified->files[path] = {identity, stamp};
  };
  for (const auto& [path, identity] : manifest.files) {
    const std::string installed = JoinPath(installDir, path);
    InstallationDifference difference{path, InstalledState::Missing, identity.size, -1};
    const std::optional<FileStamp> stamp = files.StampOf(installed);
    const std::optional<int64_t> size = stamp ? std::optional<int64_t>(stamp->size) : files.FileSize(installed);
    if (!size) {
      differences.push_back(difference);
      continue;
    }
    difference.foundSize = *size;
    if (*size != identity.size) {
      difference.state = InstalledState::WrongSize;
      differences.push_back(difference);
      continue;
    }
    if (stamp && options.index != nullptr && options.index->Vouches(path, identity, *stamp)) {
      verified(path, identity, *stamp);
      continue;
    }
    if (options.checked != nullptr && options.checked->count(installed) != 0) {
      if (stamp) verified(path, identity, *stamp);
      continue;
    }
    if (!options.hashes) continue;
    const std::optional<FileDigest> digest = Sha256OfFile(files, installed, options.progress);
    if (options.hashed != nullptr) ++*options.hashed;
    if (!digest) {
      // Also a symbolic link in place of the file: the hashing open does not follow it.
      difference.state = InstalledState::Unreadable;
      differences.push_back(difference);
    } else if (digest->size != identity.size || digest->digest != identity.sha256) {
      difference.state = InstalledState::Changed;
      difference.foundSize = digest->size;
      differences.push_back(difference);
    } else if (stamp && files.StampOf(installed) == stamp) {
      // Only a file that did not change while it was read is vouched for by its stamp.
      verified(path, identity, *stamp);
    }
  }
  return differences;
}

// Counts every file, also those the check does not hash. With files of 1000 and 24 bytes the total
// is 1024, but progress reaches only 1000 when the second is missing.
int64_t ManifestBytes(const PatchManifest& manifest) {
  int64_t total = 0;
  for (const auto& [path, identity] : manifest.files) total += identity.size;
  return total;
}

std::string DescribeDifference(const InstallationDifference& difference) {
  switch (difference.state) {
    case InstalledState::Missing:
      return ShownPath(difference.path) + ": missing";
    case InstalledState::WrongSize:
      return ShownPath(difference.path) + ": " + std::to_string(difference.foundSize) + " bytes where " +
             std::to_string(difference.expectedSize) + " are expected";
    case InstalledState::Changed:
      return ShownPath(difference.path) + ": changed (SHA-256 differs)";
    case InstalledState::Unreadable:
      return ShownPath(difference.path) + ": cannot be read";
  }
  return ShownPath(difference.path);
}

}  // namespace twk
