#include "updater/UpdatePlan.h"

#include <algorithm>

#include "io/Exception.h"
#include "io/Path.h"
#include "updater/Updater.h"

namespace twk {
namespace {

UpdatePlan BuildPlan(UpdatePlan plan, const BuildLookup& lookup, const std::string& reason) {
  const PublishedBuild* build = lookup();
  if (build == nullptr) {
    // Without a way there the installation is left as it is: for a reinstall the build is what
    // is missing, otherwise the patch the player was to get.
    if (plan.installedVersion.empty()) throw Exception("Could not find build.", ErrorKind::BuildNotFound);
    throw Exception("Failed to download patch info file.", ErrorKind::PatchInfoDownloadFailed);
  }
  plan.kind = UpdatePlan::Kind::Build;
  plan.chain.clear();
  plan.build = *build;
  plan.bytes = build->totalBytes;
  plan.reason = reason;
  return plan;
}

}  // namespace

UpdatePlan PlanUpdate(const UpdateSituation& situation, const PatchLookup& patches, const BuildLookup& build) {
  UpdatePlan plan;
  plan.workDir = JoinPath(situation.installDir, situation.workFolderName);
  plan.stagingDir = JoinPath(plan.workDir, situation.stagingFolderName);
  plan.targetVersion = situation.latestVersion;
  if (situation.reinstall) {
    return BuildPlan(plan, build, "the interrupted patch cannot be resumed");
  }
  if (situation.recordedVersion.empty()) {
    throw Exception("Could not establish local version.", ErrorKind::LocalVersionUnknown);
  }
  plan.installedVersion = situation.recordedVersion;
  if (!Updater::NeedsUpdate(situation.recordedVersion, situation.latestVersion)) return plan;

  // Back from the latest: each description names the version its patch starts from.
  std::vector<PublishedPatch> links;
  int64_t bytes = 0;
  std::string wanted = situation.latestVersion;
  std::string stop;
  for (;;) {
    std::optional<PublishedPatch> patch = patches(wanted);
    if (!patch) {
      stop = "no patch to " + wanted + " is published";
      break;
    }
    bytes += patch->bytes;
    links.push_back(std::move(*patch));
    const std::string& base = links.back().baseVersion;
    if (base.empty()) {
      // A patch that does not say what it was made from is applied alone, as always.
      if (links.size() == 1) {
        plan.kind = UpdatePlan::Kind::Chain;
        plan.chain = std::move(links);
        plan.bytes = bytes;
        return plan;
      }
      stop = "the patch to " + links.back().version + " does not state the version it was made from";
      break;
    }
    if (base == situation.recordedVersion) {
      std::reverse(links.begin(), links.end());
      plan.kind = UpdatePlan::Kind::Chain;
      plan.bytes = bytes;
      if (links.size() > 1) {
        // The build is weighed only when the installation skipped versions: for one patch it is
        // fetched only if a file needs repairing.
        if (const PublishedBuild* whole = build()) {
          std::set<std::string> touched;
          for (const PublishedPatch& link : links) touched.insert(link.touched.begin(), link.touched.end());
          const int64_t buildBytes = whole->descriptionBytes + whole->bytesFor(touched);
          if (buildBytes < bytes) {
            plan.chain.clear();
            return BuildPlan(plan, build,
                             "the " + std::to_string(links.size()) + " patches from " + situation.recordedVersion +
                                 " fetch " + std::to_string(bytes) + " bytes, the complete build " +
                                 std::to_string(buildBytes));
          }
          plan.build = *whole;
        }
      }
      plan.chain = std::move(links);
      return plan;
    }
    if (!Updater::NeedsUpdate(situation.recordedVersion, base)) {
      stop = "the patch to " + links.back().version + " starts from " + base + ", not from " +
             situation.recordedVersion;
      break;
    }
    if (links.size() >= kMaxChainLinks) {
      stop = "more than " + std::to_string(kMaxChainLinks) + " patches lie between " + situation.recordedVersion +
             " and " + situation.latestVersion;
      break;
    }
    const PublishedBuild* whole = build();
    if (whole != nullptr && bytes >= whole->totalBytes) {
      stop = "the patches from " + base + " on cost more than the complete build";
      break;
    }
    wanted = base;
  }
  return BuildPlan(plan, build, stop);
}

}  // namespace twk
