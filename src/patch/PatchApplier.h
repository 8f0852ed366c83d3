#pragma once

#include <chrono>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/FileDigest.h"
#include "patch/InstallationIndex.h"

namespace twk {

class CancelToken;
class CompleteBuild;
class FileSystem;
class HttpDownloader;
class IMoveRetryPrompt;
class IStatusView;
class MemoryHints;
class PatchInfoFile;
class PatchProgressFile;
struct PatchInfoFileEntry;

// Applies one patch to an installation in two phases, called one after the other on the workflow
// thread:
//
//   PreparePatch  builds every changed and added file in the staging folder (deltas decoded against
//                 the installed files, new files extracted from the archives as the downloader
//                 delivers them). The installation is not touched, so an interrupted preparation is
//                 simply started again from an empty staging folder. Each archive is opened
//                 once; a delta streams from its archive entry into the decoder and is never
//                 written to disk. When the description gives a SpaceRequirement, the staged
//                 files never take more bytes than it says.
//   ApplyPatch    deletes files and directories, creates directories and moves every staged file
//                 into the installation. The deletions and creations are journaled in batches
//                 before they are done (see Durability), and every step is safe to do again, so a
//                 run stopped at any point is finished by calling ApplyPatch again with the journal
//                 recovered (resuming). The caller marks the installation as being patched and
//                 saves the journal (action -1) before the first ApplyPatch.
//
// The description is a value checked when it was loaded (PatchInfoFile): its paths are confined.
//
// Durability: the staged files are written without syncs; the transaction syncs their file system
// once before the installation is marked (PatchTransaction::Begin). The deletions and folder steps
// of ApplyPatch run in batches: the journal names the first step of a batch (its number, path and
// kind) and is made durable before the batch starts, and one sync of the installation's file system
// ends the batch, before the journal may name a later one. A run stopped or cut off inside a batch
// redoes the whole batch from its first step, so every step is safe to redo after the later steps of
// its batch were done: a file deletion and the creation of a folder at (or below) the same path
// never share a batch, since the deletion would fail on the new folder. A resumed ApplyPatch skips
// the steps before the journaled one by number, so a path that changes kind in the patch (a file
// becoming a folder, or back) is never taken for an earlier step of the same path. The moves make no
// sync of their own: ApplyPatch ends with one sync of the installation's file system, which makes
// every move durable before the version is recorded.
//
// The three folders are used as given, in the form JoinPath produces ("\" separators, no trailing
// separator). The collaborators are not owned and must outlive the applier. The calls come from one
// thread; the cancel token may be cancelled from any thread.
//
// Several cores: the staged files of different entries are independent, so PreparePatch may build
// them on a small pool of workers (SetPreparationWorkers), each with its own archive objects over
// one shared scan of each archive's headers and its own decoder. What the caller sees stays what
// building them one after the other gives: progress reports (on the calling thread) and log
// records come in the description's order, each file's after every earlier file's; the error is
// the one of the earliest entry that fails; a cancel stops every worker within a window or a block
// of the file at hand, and PreparePatch then throws, so nothing cut short is taken for staged. A
// worker waits only for the archive of its own file, so files are built while later archives are
// still being downloaded, as with one. With one worker everything runs on the calling thread, as
// before the pool.
//
// Every file is reached through the file system given at construction (the installation's view of
// the disk), and the decoders make their memory present through memoryHints (null where the
// system takes none); neither is owned and both must outlive the applier.
class PatchApplier {
 public:
  PatchApplier(FileSystem& files, MemoryHints* memoryHints);
  virtual ~PatchApplier();
  PatchApplier(const PatchApplier&) = delete;
  PatchApplier& operator=(const PatchApplier&) = delete;

  // Stores the collaborators and folders and resets the counters; the progress total becomes the
  // description's CountChanges. statusView and downloader may be null (a resumed ApplyPatch needs
  // no downloader).
  void Init(const PatchInfoFile& description, PatchProgressFile* journal, const std::string& installDir,
            const std::string& stagingDir, const std::string& patchDir, IStatusView* statusView,
            HttpDownloader* downloader);
  // How many files PreparePatch builds at once (1, the default: one after the other on the
  // calling thread). The collaborators must then be usable from several threads: the file system,
  // the downloader's WaitForFile, and the complete build (used by one worker at a time).
  void SetPreparationWorkers(size_t workers) { workers_ = workers < 1 ? 1 : workers; }
  // The workers to use on the processors this process may run on: one each, at most
  // kMaxPreparationWorkers. Each
  // worker's decoder may hold up to about 260 MiB when a delta uses the largest windows allowed
  // (a 64 MiB window buffer, its sections, 64 MiB of mapped source kept resident, and the LZMA
  // decoder's 65 MiB), so the bound keeps the preparation near 1 GiB at worst; ordinary patches
  // take about 15 MB a worker.
  static size_t PreparationWorkerBound(size_t usableProcessors);
  static constexpr size_t kMaxPreparationWorkers = 4;

  // Whether Init was called on this object.
  bool IsInitialized() const { return initialized_; }

  // Phase one. Each staged file is compared with the size and SHA-256 that the description's
  // manifest states for it. Throws Exception: kind ReleaseNotVerified when a staged file differs
  // from its manifest entry, or has none while a manifest is required; kind Aborted on cancel (also a cancelled download), kind
  // PatchDownloadFailed "Failed to download patch file.", kind DeltaFailed "Failed to apply delta
  // file <archive>\<entry> on <installed file>. Source message: <cause>", kind OperationFailed
  // "Failed to read the installed file <path>: <why the installation view refuses it>" when a
  // repair source is set and a changed file lies behind a link (the build could not repair it), and
  // the archive's errors unchanged.
  void PreparePatch();

  // Phase two. Throws Exception kind OperationFailed "Failed to move file from <a> to <b>" when
  // the user gives up on a move that keeps failing, and kind OperationFailed when a step, the
  // journal or a sync fails; the journal then names the last step begun and a later ApplyPatch
  // resumes there. Throws kind UnrecoverableBatch when a resumed journal names no step of this
  // patch.
  void ApplyPatch();

  // The run's cancel token (may be null): once it is cancelled, the next check in PreparePatch
  // throws kind Aborted, and an extraction or delta in progress stops early.
  void SetCancelToken(const CancelToken* cancel) { cancel_ = cancel; }
  // Whether every staged file must have a manifest entry (releases are verified); without it, only
  // the files the manifest lists are checked.
  void SetRequireManifest(bool require) { requireManifest_ = require; }
  // The complete build of the version the patch leads to (not owned, may be null). With it,
  // PreparePatch takes a changed file whole from the build when the installed copy is missing or
  // is not the file the delta applies to (its size and SHA-256), or when the delta fails; and
  // ApplyPatch, after the moves, checks every file of the description's manifest (size and
  // SHA-256) and replaces each one that differs with the build's (the installation was not at the
  // version the patch was made from, or was changed by hand). Each repaired file is logged.
  void SetRepairSource(CompleteBuild* build) { repairSource_ = build; }
  // The folder of the working folder where repaired files are written before they are moved in.
  static constexpr const char* kRepairFolderName = "repair";

  // Whether a changed file that can be neither rebuilt from its delta (the installed copy is not
  // the delta's source, or the delta fails) nor taken from the repair source is left as it is
  // instead of failing the preparation. Set for each patch of a chain: the check after the last
  // one finds such a file and repairs it from the complete build, or reports it (Unrepaired).
  void SetDeferUnbuildable(bool defer) { deferUnbuildable_ = defer; }

  // The files (as descriptions write paths) that some published version listed: the files of
  // the manifests and descriptions of the release history as far as the caller knows it, and the
  // uninstall record's. Something of the wrong kind in the way of a file or folder of the patch
  // (a file where a folder goes, a folder where a file goes) is removed when it holds nothing
  // else; anything else in the way is the player's own: it is left, logged and reported
  // (Unrepaired). Not owned; may be null (nothing is removed then).
  void SetReleaseFiles(const std::set<std::string>* files) { releaseFiles_ = files; }

  // Files of an earlier version that the version the patch brings no longer has (as descriptions
  // write paths): ApplyPatch deletes them first, as journaled steps, and then removes each folder
  // they leave empty that the manifest does not need. The list must be the same when a stopped
  // ApplyPatch is resumed.
  void SetObsoleteFiles(std::vector<std::string> files) { obsoleteFiles_ = std::move(files); }

  // The full tree the patch leads to, for the check after the moves, when the description states
  // only its digest (not owned, may be null: the description's own manifest is used then).
  void SetFullManifest(const PatchManifest* manifest) { fullManifest_ = manifest; }
  // What an earlier check verified (not owned, may be null): the check after the moves hashes only
  // the files it does not vouch for.
  void SetIndex(const InstallationIndex* index) { index_ = index; }
  // After ApplyPatch: whether the check after the moves ran, and the files it found (or made) to
  // be what the manifest states, with their stamps.
  bool Checked() const { return checked_; }
  const InstallationIndex& Verified() const { return verified_; }

  // After ApplyPatch: the files of the manifest that are still not what it states (no repair
  // source could be had, or something of the player's own is in the way), and the changed files
  // left as they were (SetDeferUnbuildable), in the manifest's order, each once.
  const std::vector<std::string>& Unrepaired() const { return unrepaired_; }

  // How long a batch of deletions and folder steps may grow (see above): it ends after steps steps,
  // or at the first step that begins once the batch has run for time. Each batch costs one journal
  // save and one sync of the file system, and a power cut undoes at most the batch under way, which
  // the next run redoes. A batch has at least one step.
  struct BatchLimits {
    size_t steps = 4096;
    std::chrono::milliseconds time{500};
  };
  void SetBatchLimits(const BatchLimits& limits) { batchLimits_ = limits; }

  // Asked when moving a staged file into the installation keeps failing (may be null: the first
  // failure then fails ApplyPatch).
  void SetMoveRetryPrompt(IMoveRetryPrompt* prompt) { moveRetryPrompt_ = prompt; }

  // Every file below dir: the files of dir first, then each subdirectory's files recursively, in
  // the order files lists them; each path is JoinPath(dir, name). A directory that cannot be
  // listed contributes nothing.
  static std::vector<std::string> ListFilesRecursive(FileSystem& files, const std::string& dir);

  // Moves source over target (copying and deleting when they are on different file systems). While
  // it fails, asks prompt whether to retry; throws kind OperationFailed "Failed to move file from
  // <source> to <target>" when the answer is no or there is no prompt. With durable false, the
  // move is left for a later sync (see MoveOrCopyFile).
  static void MoveFileWithRetry(FileSystem& files, const std::string& source, const std::string& target,
                                IMoveRetryPrompt* prompt, bool durable = true);

 private:
  struct Step;

  void CheckCancel() const;
  static void CheckCancel(const CancelToken* stop);
  void ReportProgress(const std::string& path);
  void WaitForArchive(const std::string& archiveName, const CancelToken* stop);
  struct Pipeline;
  struct Preparation;
  void PrepareDiff(const PatchInfoFileEntry& entry, Preparation& preparation, Pipeline& pipeline);
  void PrepareNew(const PatchInfoFileEntry& entry, Preparation& preparation, Pipeline& pipeline);
  void ApplyDelta(const std::string& path, const std::string& archiveName, Preparation& preparation,
                  Pipeline& pipeline);
  // written: the digest of the bytes written to the staged file, when they were hashed on the way;
  // otherwise the file is read to hash it.
  void CheckStaged(const std::string& path, const std::string& stagedPath, Preparation& preparation,
                   std::optional<FileDigest> written = std::nullopt) const;
  std::vector<Step> Steps() const;
  size_t ResumeIndex(const std::vector<Step>& steps) const;
  void SaveJournal(int32_t action, const std::string& file, const std::string& kind);
  void PerformStep(const Step& step);
  size_t PerformBatch(const std::vector<Step>& steps, size_t first);
  void SyncFolders(const std::string& from);
  bool InstalledIsDeltaSource(const std::string& path, const CancelToken* stop, std::string* why) const;
  void TakeWhole(const std::string& path, const std::string& why, Preparation& preparation);
  // Checks the manifest after the moves and repairs what differs; false when there was no check
  // (no repair source or no manifest).
  bool RepairFromManifest(const std::set<std::string>& checkedInPlace);
  bool MakeWayFor(const std::string& path, bool forFolder);
  bool PlaceBlockedFile(const std::string& staged, const std::string& relative);
  bool IsReleaseFile(const std::string& path) const;
  bool HoldsOnlyReleaseFiles(const std::string& relativeFolder);
  void RemoveEmptiedFolders();
  void Defer(const std::string& path, const std::string& why);

  FileSystem& files_;
  MemoryHints* memoryHints_;
  const PatchInfoFile* description_ = nullptr;
  bool requireManifest_ = false;
  PatchProgressFile* journal_ = nullptr;
  std::string installDir_;
  std::string stagingDir_;
  std::string patchDir_;
  IStatusView* statusView_ = nullptr;
  HttpDownloader* downloader_ = nullptr;
  int32_t done_ = 0;
  int32_t total_ = 0;
  const CancelToken* cancel_ = nullptr;
  IMoveRetryPrompt* moveRetryPrompt_ = nullptr;
  CompleteBuild* repairSource_ = nullptr;
  BatchLimits batchLimits_;
  // The staged files the last PreparePatch checked against the manifest, as JoinPath names them.
  std::set<std::string> checkedStaged_;
  bool deferUnbuildable_ = false;
  const std::set<std::string>* releaseFiles_ = nullptr;
  std::vector<std::string> obsoleteFiles_;
  std::mutex deferredMutex_;
  std::vector<std::string> deferred_;  // PreparePatch: changed files left as they are
  std::vector<std::string> unrepaired_;
  const InstallationIndex* index_ = nullptr;
  const PatchManifest* fullManifest_ = nullptr;
  InstallationIndex verified_;
  bool checked_ = false;
  bool initialized_ = false;
  size_t workers_ = 1;
};

}  // namespace twk
