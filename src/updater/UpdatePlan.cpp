#include "updater/UpdatePlan.h"

#include <algorithm>

#include "base/Exception.h"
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
      std::map<std::string, int64_t> touched;
      for (const PublishedPatch& link : links) {
        for (const auto& [path, size] : link.touched) touched[path] = size;
      }
      int64_t touchedBytes = 0;
      for (const auto& [path, size] : touched) touchedBytes += size;
      // The build is weighed only when the installation skipped versions (for one patch it is
      // fetched only if a file needs repairing), and only when the sizes leave it open.
      if (links.size() > 1 && bytes > touchedBytes / kChainSurelyCheaperDivisor) {
        if (const PublishedBuild* whole = build()) {
          std::set<std::string> files;
          for (const auto& [path, size] : touched) files.insert(path);
          const int64_t buildBytes = whole->descriptionBytes + whole->bytesFor(files);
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
    const int64_t treeBytes = links.front().treeBytes;
    const PublishedBuild* whole = treeBytes > 0 ? nullptr : build();
    const int64_t buildBytes = treeBytes > 0 ? treeBytes : whole != nullptr ? whole->totalBytes : -1;
    if (buildBytes >= 0 && bytes >= buildBytes) {
      stop = "the patches from " + base + " on cost more than the complete build";
      break;
    }
    wanted = base;
  }
  return BuildPlan(plan, build, stop);
}

}  // namespace twk
