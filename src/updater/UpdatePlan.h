#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace twk {

// One published patch as a plan needs it: what it brings, what it starts from, where it is and
// what fetching it costs. Its description was fetched and verified by the lookup that found it.
struct PublishedPatch {
  std::string version;          // the version it brings
  std::string baseVersion;      // the version it was made from; empty in the original form
  std::string address;          // its folder (patch_581582_<version>)
  std::string descriptionPath;  // the fetched description (its signature beside it)
  int64_t bytes = 0;            // its description and every archive it names
  // The files it rebuilds or adds (as descriptions write paths) with their sizes in the version
  // it brings (0 when its description states no manifest).
  std::map<std::string, int64_t> touched;
  int64_t treeBytes = 0;  // the size of every file of the version it brings; 0 when not stated
};

// The complete build of the latest version, as far as a plan needs it.
struct PublishedBuild {
  std::string address;          // its folder (build_<version>)
  std::string descriptionPath;  // the fetched description (its signature beside it)
  int64_t descriptionBytes = 0;
  // The bytes of the archives that hold any of the given files (every archive for all of them).
  std::function<int64_t(const std::set<std::string>& files)> bytesFor;
  int64_t totalBytes = 0;  // the description and every archive
};

// Finds the published patch to a version (fetching and verifying its description): nothing when
// none is published. Throws Exception when one is there but may not be used (it does not verify,
// or states another version or kind than its folder's), and kind Aborted on cancel.
using PatchLookup = std::function<std::optional<PublishedPatch>(const std::string& version)>;
// The complete build of the latest version, fetched on the first call: null when none is
// published. Throws as PatchLookup does.
using BuildLookup = std::function<const PublishedBuild*()>;

// What one pass of the update finds before it decides.
struct UpdateSituation {
  std::string installDir;
  std::string recordedVersion;  // the record's CurrentVersion (a real one: the transaction recovered)
  bool reinstall = false;       // the installation was being patched and cannot be resumed
  std::string latestVersion;
  std::string workFolderName;     // the working folder below the installation ("tempPatch")
  std::string stagingFolderName;  // the staging folder below the working folder ("patched")
};

// The decision of one pass: one value, made once and handed by const& to what carries it out.
struct UpdatePlan {
  enum class Kind {
    NothingToDo,  // the installed version is the latest
    Chain,        // apply the published patches from the installed version to the latest, in order
    Build,        // bring every file to the complete build of the latest version
  };
  Kind kind = Kind::NothingToDo;
  std::string installedVersion;  // empty for a reinstall: what the installation holds is not known
  std::string targetVersion;
  std::vector<PublishedPatch> chain;  // Chain: oldest first; the last one brings targetVersion
  std::optional<PublishedBuild> build;  // Build; for a Chain of several links, the build it was weighed against
  std::string workDir;
  std::string stagingDir;
  int64_t bytes = 0;  // what the plan fetches, as far as the descriptions state it
  // Why a Build was chosen, for the log.
  std::string reason;
};

// At most this many patches are chained: a history of hundreds of versions must not mean hundreds
// of fetches before the player sees anything. The walk also stops once the patches cost more than
// the whole build (the size of the latest tree, as its manifest states, or the build's archives).
inline constexpr size_t kMaxChainLinks = 16;
// A chain that fetches no more than this share of the size of the files it touches is taken
// without fetching the build's description to weigh it: the build's entries are those files
// compressed, and game data seldom compresses to less.
inline constexpr int64_t kChainSurelyCheaperDivisor = 4;

// Decides a pass. A reinstall brings every file to the build. Otherwise an installed version that
// sorts before the latest is brought there by the chain of patches found by walking BaseVersion
// back from the latest, one verified description a step, when that reaches the installed version;
// of two or more links the chain is taken only when it fetches no more than the build's entries for
// the files it touches (the build is fetched to weigh it only when that is not plain from the sizes
// of those files). A patch in the original form (no BaseVersion) is applied alone, from any
// version, as before chains existed. Without such a chain the build is used. Throws Exception
// "Could not establish local version." (kind LocalVersionUnknown) for an empty version, and, when
// the build is needed and none is published, "Could not find build." (kind BuildNotFound) for a
// reinstall and "Failed to download patch info file." (kind PatchInfoDownloadFailed) otherwise.
UpdatePlan PlanUpdate(const UpdateSituation& situation, const PatchLookup& patches, const BuildLookup& build);

}  // namespace twk
