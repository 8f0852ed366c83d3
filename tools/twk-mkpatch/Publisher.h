#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twk-mkpatch/ArchivePacking.h"

namespace twk::mkpatch {

class ProgressBar;

enum class PublishMode {
  Patch,  // patch_581582_<V> from OLD to NEW
  Build,  // build_<V>: every file and folder of NEW
};

struct PublishOptions {
  PublishMode mode = PublishMode::Patch;
  std::string oldRoot;
  std::string newRoot;
  std::string version;
  std::string oldVersion;  // the version of OLD; empty: the one in outDir/version.txt, if any
  std::string outDir;
  std::string hive = "HKEY_LOCAL_MACHINE";
  std::string registryPath = "SOFTWARE\\Quillmark\\Tarnwick";
  int64_t archiveSize = int64_t{256} << 20;
  int64_t deltaWindow = int64_t{16} << 20;
  uint32_t preset = 7;
  unsigned jobs = 1;
  bool force = false;             // replace a folder that already holds this version
  bool writeVersionFile = true;   // set outDir/version.txt to the version
  // A minisign secret key (without a password): when set, version.txt and patchinfo.xml are
  // published with their signatures (.minisig) beside them.
  std::string signingKeyFile;
};

struct PublishSummary {
  std::string folder;  // the published folder
  std::string baseVersion;  // the version the patch is recorded as made from; empty when unknown
  // As the description lists them: deltas, whole files (changed files whose delta was not smaller,
  // and added files), deleted files and folders, new folders; and the archives.
  int64_t deltaEntries = 0;
  int64_t wholeEntries = 0;
  int64_t deletedFiles = 0;
  int64_t deletedDirectories = 0;
  int64_t newDirectories = 0;
  int64_t archives = 0;
  int64_t changedFiles = 0;  // files of both trees whose bytes differ
  int64_t addedFiles = 0;    // files only NEW holds
  std::vector<std::string> warnings;  // traps the publisher should hear of; nothing was refused
  int64_t newTreeBytes = 0;
  int64_t publishedBytes = 0;  // archives and description
  int64_t spaceRequirement = 0;
};

// The folder name of a patch or build of version.
std::string PublishedFolderName(PublishMode mode, const std::string& version);

// Makes the patch or build that opts describe, checks it with the updater's own readers, and only
// then moves it into place; on any failure nothing is left behind in outDir and the Exception
// says what went wrong. Long work is shown on progress.
PublishSummary Publish(const PublishOptions& opts, ProgressBar& progress);

// The disk space the updater needs while it applies the patch: the copied archives, every staged
// file, and the largest delta, decompressed beside them; rounded up to whole MiB.
int64_t SpaceRequirementOf(const PackedPatch& packed);

}  // namespace twk::mkpatch
