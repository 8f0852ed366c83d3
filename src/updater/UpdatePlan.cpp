/*
 * Turns the findings of one update pass into a plan without downloading or changing anything
 * itself; an interrupted patch is settled before versions are compared.
 */
#include "updater/UpdatePlan.h"

#include "io/Exception.h"
#include "io/Path.h"
#include "updater/Updater.h"

namespace twk {

UpdatePlan PlanUpdate(const UpdateSituation& situation) {
  UpdatePlan plan;
  if (situation.recordedVersion == "-1") {
    if (situation.journalRecovered) {
      plan.kind = UpdatePlan::Kind::Resume;
      plan.workDir = situation.journalWorkDir;
      plan.stagingDir = situation.journalStagingDir;
      plan.address = situation.journalAddress;
      plan.targetVersion = situation.journalVersion;
      // Returns early so the journal's folders and version survive: a journal for 1.4 is finished
      // as 1.4 even when 1.5 is the latest.
      return plan;
    }
    plan.kind = UpdatePlan::Kind::Reinstall;
    plan.address = situation.buildAddress;
  } else {
    if (situation.recordedVersion.empty()) {
      throw Exception("Could not establish local version.", ErrorKind::LocalVersionUnknown);
    }
    // The plan returned here is still the default, NothingToDo with empty paths.
    if (!Updater::NeedsUpdate(situation.recordedVersion, situation.latestVersion)) return plan;
    plan.kind = UpdatePlan::Kind::Patch;
    plan.address = situation.patchAddress;
  }
  plan.workDir = JoinPath(situation.installDir, situation.workFolderName);
  plan.stagingDir = JoinPath(plan.workDir, situation.stagingFolderName);
  plan.targetVersion = situation.latestVersion;
  return plan;
}

}  // namespace twk
