#include "updater/UpdatePlan.h"

#include <gtest/gtest.h>

#include <map>

#include "base/Exception.h"
#include "fakes/ErrorOf.h"

namespace twk {
namespace {

using Kind = UpdatePlan::Kind;

// A published release history: each patch with the version it starts from and its bytes, and a
// build of the latest version whose archives cost buildBytes for any set of files.
struct History {
  std::map<std::string, std::pair<std::string, int64_t>> patches;  // version: base, bytes
  int64_t fileSize = 1000;  // of each file a patch touches
  int64_t treeBytes = 0;    // of the latest tree as the patches state it (0: not stated)
  bool build = true;
  int64_t buildBytes = 1000;
  int64_t buildTotal = 5000;
  mutable std::vector<std::string> fetched;

  PatchLookup Patches() const {
    return [this](const std::string& version) -> std::optional<PublishedPatch> {
      fetched.push_back("patch " + version);
      const auto it = patches.find(version);
      if (it == patches.end()) return std::nullopt;
      PublishedPatch patch;
      patch.version = version;
      patch.baseVersion = it->second.first;
      patch.bytes = it->second.second;
      patch.address = "/patch_581582_" + version;
      patch.touched = {{"data\\" + version, fileSize}};
      patch.treeBytes = treeBytes;
      return patch;
    };
  }
  BuildLookup Build() const {
    return [this]() -> const PublishedBuild* {
      fetched.push_back("build");
      if (!build) return nullptr;
      static PublishedBuild published;
      published.address = "/build_latest";
      published.descriptionBytes = 100;
      published.totalBytes = buildTotal;
      const int64_t bytes = buildBytes;
      published.bytesFor = [bytes](const std::set<std::string>&) { return bytes; };
      return &published;
    };
  }
};

UpdateSituation Situation(const std::string& recorded, const std::string& latest, bool reinstall = false) {
  UpdateSituation s;
  s.installDir = "C:\\G\\MP";
  s.recordedVersion = recorded;
  s.reinstall = reinstall;
  s.latestVersion = latest;
  s.workFolderName = "tempPatch";
  s.stagingFolderName = "patched";
  return s;
}

std::vector<std::string> VersionsOf(const UpdatePlan& plan) {
  std::vector<std::string> versions;
  for (const PublishedPatch& patch : plan.chain) versions.push_back(patch.version);
  return versions;
}

TEST(UpdatePlanTest, ChainsPatchesBackToTheInstalledVersionAndWeighsThemAgainstTheBuild) {
  // 1 -> 2 -> 3 -> 4, each patch 300 bytes; the build's entries for what they touch cost 1000.
  History history;
  history.patches = {{"2", {"1", 300}}, {"3", {"2", 300}}, {"4", {"3", 300}}};
  struct Case {
    const char* name;
    std::string installed;
    std::function<void(History&)> change;
    Kind kind;
    std::vector<std::string> chain;
    std::vector<std::string> fetched;
  };
  const Case cases[] = {
      {"current", "4", {}, Kind::NothingToDo, {}, {}},
      {"newer than the latest", "5", {}, Kind::NothingToDo, {}, {}},
      // One patch behind: the build is not even looked at.
      {"one behind", "3", {}, Kind::Chain, {"4"}, {"patch 4"}},
      {"two behind", "2", {}, Kind::Chain, {"3", "4"}, {"patch 4", "build", "patch 3", "build"}},
      {"three behind", "1", {}, Kind::Chain, {"2", "3", "4"},
       {"patch 4", "build", "patch 3", "build", "patch 2", "build"}},
      {"three behind, the build's entries cost less", "1", [](History& h) { h.buildBytes = 700; }, Kind::Build, {},
       {"patch 4", "build", "patch 3", "build", "patch 2", "build", "build"}},
      {"a link is missing", "1", [](History& h) { h.patches.erase("3"); }, Kind::Build, {},
       {"patch 4", "build", "patch 3", "build"}},
      {"the patches cost more than the whole build", "1", [](History& h) { h.buildTotal = 550; }, Kind::Build, {},
       {"patch 4", "build", "patch 3", "build", "build"}},
      {"between two published versions", "2.5", {}, Kind::Build, {}, {"patch 4", "build", "patch 3", "build"}},
      {"no patch to the latest", "3", [](History& h) { h.patches.erase("4"); }, Kind::Build, {}, {"patch 4", "build"}},
      // Patches that fetch a small share of the files they touch are plainly cheaper: the build's
      // description is not fetched, nor during the walk when the latest tree's size is known.
      {"large files touched", "1", [](History& h) { h.fileSize = 100000; h.treeBytes = 1000000; }, Kind::Chain,
       {"2", "3", "4"}, {"patch 4", "patch 3", "patch 2"}},
      {"a small tree stops the walk", "1", [](History& h) { h.treeBytes = 500; }, Kind::Build, {},
       {"patch 4", "patch 3", "build"}},
      // A patch in the original form states no base: it is applied alone, from any version.
      {"original form", "1", [](History& h) { h.patches["4"].first = ""; }, Kind::Chain, {"4"}, {"patch 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History h = history;
    if (c.change) c.change(h);
    const UpdatePlan plan = PlanUpdate(Situation(c.installed, "4"), h.Patches(), h.Build());
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(VersionsOf(plan), c.chain);
    EXPECT_EQ(h.fetched, c.fetched);
    if (c.kind == Kind::NothingToDo) continue;
    EXPECT_EQ(plan.targetVersion, "4");
    EXPECT_EQ(plan.installedVersion, c.installed);
    EXPECT_EQ(plan.workDir, "C:\\G\\MP\\tempPatch");
    EXPECT_EQ(plan.stagingDir, "C:\\G\\MP\\tempPatch\\patched");
    if (c.kind == Kind::Build) {
      ASSERT_TRUE(plan.build.has_value());
      EXPECT_EQ(plan.build->address, "/build_latest");
      EXPECT_FALSE(plan.reason.empty());
    }
  }
}

TEST(UpdatePlanTest, TheWalkIsBoundedByCount) {
  History history;
  history.buildTotal = int64_t{1} << 40;
  for (int v = 2; v <= 100; ++v) history.patches[std::to_string(1000 + v)] = {std::to_string(1000 + v - 1), 1};
  const UpdatePlan plan = PlanUpdate(Situation("1001", "1100"), history.Patches(), history.Build());
  EXPECT_EQ(plan.kind, Kind::Build);
  size_t patchFetches = 0;
  for (const std::string& fetch : history.fetched) patchFetches += fetch.rfind("patch", 0) == 0 ? 1 : 0;
  EXPECT_EQ(patchFetches, kMaxChainLinks);
}

TEST(UpdatePlanTest, ReinstallAndErrors) {
  History history;
  history.patches = {{"4", {"3", 300}}};
  const UpdatePlan reinstall = PlanUpdate(Situation("", "4", true), history.Patches(), history.Build());
  EXPECT_EQ(reinstall.kind, Kind::Build);
  EXPECT_EQ(reinstall.installedVersion, "");
  EXPECT_EQ(reinstall.targetVersion, "4");

  EXPECT_EQ(test::ErrorOf([&] { PlanUpdate(Situation("", "4"), history.Patches(), history.Build()); }),
            "Could not establish local version.");
  history.build = false;
  try {
    PlanUpdate(Situation("", "4", true), history.Patches(), history.Build());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Could not find build.");
    EXPECT_EQ(e.Kind(), ErrorKind::BuildNotFound);
  }
  // A skipped version with a missing link and no build: nothing is begun, and the player hears
  // that the patch is missing.
  try {
    PlanUpdate(Situation("2", "4"), history.Patches(), history.Build());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to download patch info file.");
    EXPECT_EQ(e.Kind(), ErrorKind::PatchInfoDownloadFailed);
  }
}

}  // namespace
}  // namespace twk
