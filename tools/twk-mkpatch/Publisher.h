#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twk-mkpatch/ArchivePacking.h"

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

class ProgressBar;

enum class PublishMode {
  Patch,    // patch_581582_<V> from OLD to NEW
  Build,    // build_<V>: every file and folder of NEW
  Release,  // both (the patch only when OLD is given) and version.txt, published together
};

struct PublishOptions {
  PublishMode mode = PublishMode::Patch;
  std::string oldRoot;  // for a release, empty for the first one (a build only)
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
  std::vector<std::string> excludes;  // --exclude patterns, see ExcludePatterns
  // A patch that deletes more than half of OLD's files is refused unless this is set: it is far
  // more often a broken NEW tree than a release.
  bool allowDeletions = false;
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

// Makes the patch or build that opts describe (mode Patch or Build), reading and writing through
// files, checks it with the updater's
// own readers, and only then moves it into place and, unless told otherwise, sets version.txt; on
// any failure nothing is left behind in outDir and the Exception says what went wrong. Long work
// is shown on progress. Refused before any work: a NEW tree without files, and a patch that deletes
// more than half of OLD's files unless allowDeletions.
PublishSummary Publish(FileSystem& files, const PublishOptions& opts, ProgressBar& progress);

// Publishes a release (mode Release): the complete build of NEW and, when OLD is given, the patch
// from OLD (whose version must be known: --old-version or version.txt), with every signature, all
// made and checked in a staging folder inside outDir and then renamed into place in an order in
// which a player never sees half of it: build_<V>, patch_581582_<V>, version.txt,
// version.txt.minisig. Refuses what Publish refuses, with outDir left as it was. Returns the
// summary of the build, then of the patch.
std::vector<PublishSummary> PublishRelease(FileSystem& files, const PublishOptions& opts, ProgressBar& progress);

// What the updater keeps in its working folder beside the archives and the staged files, by size.
struct WorkFileSizes {
  int64_t description = 0;      // patchinfo.xml as written, before its requirement is stated
  int64_t manifestArchive = 0;  // manifest.dat, the full manifest a check may fetch; 0 for none
  int64_t manifestText = 0;     // the text extracted from it while it is read
};

// The disk space the updater takes while it applies the patch, as the file systems it runs on
// (NTFS, ext4) allocate it: whole 4 KiB blocks, a record per file or folder and the blocks that map
// a large file, for everything it writes and keeps until the patch is in place: the description
// (and a signature) and the full manifest with its text (work), the archives, every staged file and
// every folder of its working folders with their entries, the folders the patch creates in the
// installation, the journal and the installation record written beside their old copies, and the
// uninstall record and the index of verified files written anew with the files (and folders) of
// NEW. A delta is decoded from its archive and its source read in place, so neither is copied.
// Rounded up to whole MiB.
int64_t SpaceRequirementOf(const PackedPatch& packed, const PatchPlan& plan, const BuildTree& newTree,
                           const WorkFileSizes& work);

}  // namespace twk::mkpatch
