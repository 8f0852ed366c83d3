#pragma once

#include <functional>
#include <string>

namespace twk {

class InstallationData;
class PatchApplier;
class PatchProgressFile;

// Where one patch's files are and what it leads to.
struct PatchTarget {
  std::string installDir;       // the installation (the record and the journal live there)
  std::string workDir;          // downloads, the description, temporary files
  std::string stagingDir;       // the new files, complete before Begin
  std::string descriptionPath;  // the description in workDir, read again by a resumed run
  std::string address;          // where the patch came from
  std::string version;          // the version the patch brings
};

// The commit protocol of one patch, the only code that changes the installation's state of being
// patched. Order, for a fresh patch:
//
//   Begin    the working folder (description, staging tree) is made durable; the journal is
//            saved with no step begun; the record is set to "-1" and written. From here on a stop
//            leaves "-1" and a journal, and the next run resumes.
//   Commit   the applier's ApplyPatch (each step journaled first); the record is set to the new
//            version and written (a failed write fails the commit and keeps the journal, so the
//            next run does it again); the completion chores run (uninstall record, working
//            folders, history line), the installation folder is synced, and last the journal is
//            removed.
//
// A resumed patch skips Begin (Resume instead). A run stopped after the new version was recorded
// but before the journal was removed is finished by FinishInterrupted, which runs the chores again
// and removes the journal. record and journal are not owned and must outlive the transaction; the
// journal's folder must be the installation folder. One thread.
class PatchTransaction {
 public:
  // The chores after the new version is recorded. Each must be safe to repeat: a stop before the
  // journal is removed repeats them all.
  using Completion = std::function<void(const PatchTarget& target)>;

  PatchTransaction(InstallationData& record, PatchProgressFile& journal);

  // The target a recovered journal names, in installDir.
  static PatchTarget TargetOf(const PatchProgressFile& journal, const std::string& installDir,
                              const std::string& descriptionName);

  // Throws Exception kind OperationFailed when the working folder cannot be made durable, the
  // record cannot be marked or the journal cannot be saved; the installation is untouched then.
  void Begin(const PatchTarget& target);

  // Takes up a patch whose journal was recovered (the record holds "-1"): the journal resumes.
  void Resume(const PatchTarget& target);

  // Applies, records and completes. Throws what the applier throws, and kind OperationFailed when
  // the new version cannot be written; the record then still says "-1" and the journal stays.
  void Commit(PatchApplier& applier, const Completion& complete);

  // With the record at recordedVersion (not "-1"): when a journal is there whose version is the
  // recorded one, the commit that wrote it stopped after recording; its chores are run again and
  // the journal removed, and the result is true. Any other leftover journal is removed (a stop
  // before the record was marked leaves one). False when nothing was finished.
  bool FinishInterrupted(const std::string& installDir, const std::string& descriptionName,
                         const Completion& complete);

 private:
  void Finish(const Completion& complete);

  InstallationData& record_;
  PatchProgressFile& journal_;
  PatchTarget target_;
};

}  // namespace twk
