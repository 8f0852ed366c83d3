/*
 * Checks the decision made at the start of an update pass: do nothing, patch, resume or reinstall.
 * PlanUpdate turns an UpdateSituation into a plan with folders, an address and a target version.
 * The tests compare plain values, so no server or installed files are involved.
 */
#include "updater/UpdatePlan.h"

#include <gtest/gtest.h>

#include "io/Exception.h"

namespace twk {
namespace {

using Kind = UpdatePlan::Kind;

// Builds a situation from the three inputs that vary. The journal fields are filled only when a
// journal was recovered, and its version 600000 differs on purpose from the latest 600100, so a
// plan shows which source it took its values from.
UpdateSituation Situation(const std::string& recorded, bool journal, const std::string& latest) {
  UpdateSituation s;
  s.installDir = "C:\\G\\MP";
  s.recordedVersion = recorded;
  s.journalRecovered = journal;
  if (journal) {
    s.journalWorkDir = "C:\\G\\MP\\work";
    s.journalStagingDir = "C:\\G\\MP\\work\\staged";
    s.journalAddress = "\\\\server\\patch_581582_600000";
    s.journalVersion = "600000";
  }
  s.latestVersion = latest;
  s.workFolderName = "tempPatch";
  s.stagingFolderName = "patched";
  s.patchAddress = "\\\\server\\patch_581582_" + latest;
  s.buildAddress = "\\\\server\\build_" + latest;
  return s;
}

TEST(UpdatePlanTest, DecidesEachPassFromRecordJournalAndLatestVersion) {
  struct Case {
    const char* name;
    UpdateSituation situation;
    Kind kind;
    const char* workDir;
    const char* stagingDir;
    const char* address;
    const char* target;
  };
  // A plan with nothing to do leaves its folders, address and target empty. The patch and
  // reinstall rows share the same folders and differ in the address: a reinstall fetches the full
  // build.
  const Case cases[] = {
      {"current", Situation("600100", false, "600100"), Kind::NothingToDo, "", "", "", ""},
      {"newer than the latest", Situation("600200", false, "600100"), Kind::NothingToDo, "", "", "", ""},
      {"older: patch", Situation("590000", false, "600100"), Kind::Patch, "C:\\G\\MP\\tempPatch",
       "C:\\G\\MP\\tempPatch\\patched", "\\\\server\\patch_581582_600100", "600100"},
      // The journal's folders and address are used as they stand, and its version is the target
      // even when a later version is out (the next pass patches on).
      {"marked with a journal: resume", Situation("-1", true, "600100"), Kind::Resume, "C:\\G\\MP\\work",
       "C:\\G\\MP\\work\\staged", "\\\\server\\patch_581582_600000", "600000"},
      {"marked without a journal: reinstall", Situation("-1", false, "600100"), Kind::Reinstall,
       "C:\\G\\MP\\tempPatch", "C:\\G\\MP\\tempPatch\\patched", "\\\\server\\build_600100", "600100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdatePlan plan = PlanUpdate(c.situation);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.workDir, c.workDir);
    EXPECT_EQ(plan.stagingDir, c.stagingDir);
    EXPECT_EQ(plan.address, c.address);
    EXPECT_EQ(plan.targetVersion, c.target);
  }
}

TEST(UpdatePlanTest, EmptyInstalledVersionIsAnError) {
  try {
    PlanUpdate(Situation("", false, "600100"));
    // Reached only if PlanUpdate returns normally; without it a missing exception would pass
    // unnoticed.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Could not establish local version.");
    EXPECT_EQ(e.Kind(), ErrorKind::LocalVersionUnknown);
  }
}

}  // namespace
}  // namespace twk
