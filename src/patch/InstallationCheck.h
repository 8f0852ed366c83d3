#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "patch/InstallationIndex.h"
#include "patch/PatchManifest.h"

namespace twk {

class FileSystem;

// How an installed file differs from what the manifest says it holds.
enum class InstalledState {
  Missing,     // no regular file at the path
  WrongSize,   // a file of another size
  Changed,     // the right size, other bytes (found only when hashes are checked)
  Unreadable,  // there, but it cannot be read to hash it (a symbolic link is not followed)
};

struct InstallationDifference {
  std::string path;  // as the manifest writes it
  InstalledState state = InstalledState::Missing;
  int64_t expectedSize = 0;
  int64_t foundSize = -1;  // -1 when missing
  bool operator==(const InstallationDifference&) const = default;
};

struct InstallationCheckOptions {
  // Without hashes only presence and sizes are checked: cheap enough for every run.
  bool hashes = false;
  // Called with the bytes of each block hashed; it may throw (a cancel) to stop the check.
  std::function<void(int64_t bytes)> progress;
  // Installed files (as JoinPath(installDir, path) names them) whose bytes were already found to
  // be the manifest's: only their presence and size are checked.
  const std::set<std::string>* checked = nullptr;
  // What an earlier check verified: a file its entry vouches for (the same bytes as the manifest
  // states, the same stamp as then) is not hashed.
  const InstallationIndex* index = nullptr;
  // Receives an entry, with the file's stamp, for every file found to hold what the manifest
  // states (hashed, vouched for by the index, or among checked).
  InstallationIndex* verified = nullptr;
  // Counts the files that were hashed.
  int64_t* hashed = nullptr;
};

// Compares every file of the manifest with the file at JoinPath(installDir, path) in files, in
// the manifest's order. Files the manifest does not name are not looked at: an installation also
// holds its record, logs and the player's own files. Through a view (FileSystem::Beneath) a
// symbolic link in place of a file, or on the way to it, counts as missing.
std::vector<InstallationDifference> CheckInstallation(FileSystem& files, const std::string& installDir,
                                                      const PatchManifest& manifest,
                                                      const InstallationCheckOptions& options);

// The bytes a check with hashes reads: the sum of the manifest's sizes.
int64_t ManifestBytes(const PatchManifest& manifest);

// One line for a person, e.g. "bin\game.dll: 1200 bytes where 1024 are expected".
std::string DescribeDifference(const InstallationDifference& difference);

}  // namespace twk
