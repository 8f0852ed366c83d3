#pragma once

#include <functional>
#include <string>

namespace twk {

class FileSystem;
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
// Recover, at the start of every pass, decides what a stopped run left: nothing (Clean); a patch
// stopped after its new version was recorded, whose chores it runs again before it removes the
// journal (Finished); a patch under way with a readable journal (Resume: Commit finishes it); or a
// patch under way that cannot be resumed (Reinstall: the journal is gone and the installation must
// be brought to a complete build). The syncs and the checks for a journal go through files (the
// file system the record and the journal are written through). files, record and journal are not
// owned and must outlive the transaction; the journal's folder must be the installation folder.
// One thread.
class PatchTransaction {
 public:
  // The record's version while a patch is under way.
  static constexpr const char* kMarkedVersion = "-1";
  static bool IsMarked(const InstallationData& record);

  // The chores after the new version is recorded. Each must be safe to repeat: a stop before the
  // journal is removed repeats them all.
  using Completion = std::function<void(const PatchTarget& target)>;

  struct Recovery {
    enum class Kind { Clean, Finished, Resume, Reinstall };
    Kind kind = Kind::Clean;
    PatchTarget target;  // Finished and Resume: what the journal names
  };

  PatchTransaction(FileSystem& files, InstallationData& record, PatchProgressFile& journal);

  // What the installation in installDir needs before a new plan (see above); the record must have
  // been read. For Finished, complete has run. For Resume, the journal resumes at its last step.
  Recovery Recover(const std::string& installDir, const std::string& descriptionName, const Completion& complete);

  // The target a recovered journal names, in installDir.
  static PatchTarget TargetOf(const PatchProgressFile& journal, const std::string& installDir,
                              const std::string& descriptionName);

  // Throws Exception kind OperationFailed when the working folder cannot be made durable, the
  // record cannot be marked or the journal cannot be saved; the installation is untouched then.
  void Begin(const PatchTarget& target);

  // Gives up a patch that Recover would resume (its description no longer verifies): the journal
  // is removed, and the installation needs a reinstall.
  void Abandon();

  // Applies, records and completes. The files the applier could not make what the description
  // states are recorded with the version (InstallationData::filesToRepair). Throws what the
  // applier throws, and kind OperationFailed when the new version cannot be written; the record
  // then still says "-1" and the journal stays.
  void Commit(PatchApplier& applier, const Completion& complete);

 private:
  void Finish(const Completion& complete);

  FileSystem& files_;
  InstallationData& record_;
  PatchProgressFile& journal_;
  PatchTarget target_;
};

}  // namespace twk
