#pragma once

#include <string>

namespace twk {

// What one pass of the update finds before it decides.
struct UpdateSituation {
  std::string installDir;
  std::string recordedVersion;  // the record's CurrentVersion; "-1" while a patch is applied
  // Only for a record at "-1": whether a journal was recovered, and what it names.
  bool journalRecovered = false;
  std::string journalWorkDir;
  std::string journalStagingDir;
  std::string journalAddress;
  std::string journalVersion;
  std::string latestVersion;
  std::string workFolderName;     // the working folder below the installation ("tempPatch")
  std::string stagingFolderName;  // the staging folder below the working folder ("patched")
  std::string patchAddress;       // where the patch to latestVersion is published
  std::string buildAddress;       // where the complete build of latestVersion is published
};

// The decision of one pass.
struct UpdatePlan {
  enum class Kind {
    NothingToDo,  // the installed version is the latest
    Patch,        // download and apply the patch to the latest version
    Resume,       // finish the interrupted patch the journal names, without downloading
    Reinstall,    // the interrupted patch cannot be finished: install the complete build over it
  };
  Kind kind = Kind::NothingToDo;
  std::string workDir;
  std::string stagingDir;
  std::string address;
  std::string targetVersion;
};

// Decides a pass: a record at "-1" resumes when a journal was recovered and reinstalls otherwise;
// a real version that sorts before the latest is patched; anything else needs nothing. Throws
// Exception "Could not establish local version." (kind LocalVersionUnknown) for an empty version.
UpdatePlan PlanUpdate(const UpdateSituation& situation);

}  // namespace twk
