#include "patch/PatchTransaction.h"

#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "data/InstallationData.h"
#include "io/DurableSync.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/PatchApplier.h"
#include "patch/PatchProgressFile.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\PatchTransaction";

}  // namespace

PatchTransaction::PatchTransaction(FileSystem& files, InstallationData& record, PatchProgressFile& journal)
    : files_(files), record_(record), journal_(journal) {}

bool PatchTransaction::IsMarked(const InstallationData& record) { return record.currentVersion == kMarkedVersion; }

PatchTarget PatchTransaction::TargetOf(const PatchProgressFile& journal, const std::string& installDir,
                                       const std::string& descriptionName) {
  PatchTarget target;
  target.installDir = installDir;
  target.workDir = journal.GetPatchPath();
  target.stagingDir = journal.GetPatchedFilesPath();
  target.descriptionPath = JoinPath(target.workDir, descriptionName);
  target.address = journal.GetPatchUri();
  target.version = journal.GetVersion();
  return target;
}

void PatchTransaction::Begin(const PatchTarget& target) {
  target_ = target;
  // A resumed run reads the description and moves the staged files: after a power cut they must
  // still be there, exactly as the record and the journal say. The staged files were written
  // without a sync of their own; one sync of the file system makes all of them durable, with their
  // folders (the installation's too, when it is on another file system).
  SyncFileSystemOf(files_, target.stagingDir);
  SyncFileSystemOf(files_, target.installDir);

  // The journal goes first: a stop before the mark leaves the real version beside a journal of
  // another version, which the next run removes before it starts over; a stop after it leaves
  // "-1" with a journal to resume. Marking first would leave "-1" without a journal, and that
  // installation could only be repaired by installing the complete build.
  journal_.SetPatchPath(target.workDir);
  journal_.SetPatchedFilesPath(target.stagingDir);
  journal_.SetPatchUri(target.address);
  journal_.SetVersion(target.version);
  journal_.SetAction(-1);
  journal_.SetFile(std::string());
  journal_.SetStepKind(std::string());
  journal_.SetResuming(false);
  if (!journal_.Save()) throw Exception("Failed to save PatchProgressFile file.", ErrorKind::OperationFailed);
  record_.currentVersion = kMarkedVersion;
  // The mark is what makes a stopped run resume instead of patching a half-new tree again; when
  // it cannot be written, nothing may be touched.
  if (!record_.Write(files_)) throw Exception("Failed to write InstallationData file.", ErrorKind::OperationFailed);
}

void PatchTransaction::Abandon() {
  journal_.Remove();
  journal_.SetResuming(false);
}

void PatchTransaction::Commit(PatchApplier& applier, const Completion& complete) {
  applier.ApplyPatch();
  record_.currentVersion = target_.version;
  record_.filesToRepair = applier.Unrepaired();
  if (!record_.Write(files_)) throw Exception("Failed to write InstallationData file.", ErrorKind::OperationFailed);
  Finish(complete);
}

void PatchTransaction::Finish(const Completion& complete) {
  if (complete) complete(target_);
  // What the chores removed or wrote must stay so once the journal, which would repeat them, is
  // gone.
  SyncFolder(files_, target_.installDir);
  if (!journal_.Remove()) TWK_LOG(Warning, kUnit) << "Failed to remove the patch journal "
                                                  << ShownPath(journal_.GetJournalPath());
}

PatchTransaction::Recovery PatchTransaction::Recover(const std::string& installDir, const std::string& descriptionName,
                                                     const Completion& complete) {
  Recovery recovery;
  if (IsMarked(record_)) {
    bool loaded = false;
    try {
      loaded = journal_.Recover();
    } catch (const Exception& error) {
      TWK_LOG(Warning, kUnit) << "Interrupted patch cannot be resumed: " << error.Message();
    }
    if (!loaded) {
      // Marked without a journal to follow: nothing says which files are whose.
      journal_.Remove();
      recovery.kind = Recovery::Kind::Reinstall;
      return recovery;
    }
    target_ = TargetOf(journal_, installDir, descriptionName);
    journal_.SetResuming(true);
    recovery.kind = Recovery::Kind::Resume;
    recovery.target = target_;
    return recovery;
  }
  if (!files_.PathExists(journal_.GetJournalPath()) && !files_.PathExists(journal_.GetBackupPath())) return recovery;
  bool loaded = false;
  try {
    loaded = journal_.Recover();
  } catch (const Exception& error) {
    TWK_LOG(Warning, kUnit) << "Discarding an unreadable journal: " << error.Message();
  }
  if (loaded && journal_.GetVersion() == record_.currentVersion) {
    TWK_LOG(Info, kUnit) << "Finishing the patch to " << record_.currentVersion
                         << " that was stopped after it was applied.";
    target_ = TargetOf(journal_, installDir, descriptionName);
    Finish(complete);
    recovery.kind = Recovery::Kind::Finished;
    recovery.target = target_;
    return recovery;
  }
  // A stop before the record was marked leaves the journal of a patch that never began.
  journal_.Remove();
  return recovery;
}

}  // namespace twk
