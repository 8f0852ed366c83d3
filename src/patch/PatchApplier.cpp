#include "patch/PatchApplier.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "download/HttpDownloader.h"
#include "io/ByteBudget.h"
#include "io/CancelToken.h"
#include "io/Exception.h"
#include "io/FileMove.h"
#include "io/FileStream.h"
#include "io/IMoveRetryPrompt.h"
#include "io/IStatusView.h"
#include "io/InstallationView.h"
#include "io/Path.h"
#include "io/Sha256.h"
#include "io/WholeFile.h"
#include "log/Log.h"
#include "patch/CompleteBuild.h"
#include "patch/InstallationCheck.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\PatchApplier";

enum class StepKind { DeleteFile, DeleteDirectory, NewDirectory };

// The journal's name of a step's kind.
const char* NameOf(StepKind kind) {
  switch (kind) {
    case StepKind::DeleteFile: return "deleteFile";
    case StepKind::DeleteDirectory: return "deleteDirectory";
    case StepKind::NewDirectory: break;
  }
  return "newDirectory";
}

}  // namespace

// What the files of one preparation share: the bound on the bytes they write (the staged files),
// each archive, opened once and indexed for the names the description takes from it, and one
// decoder with its buffers.
struct PatchApplier::Preparation {
  ByteBudget budget;
  std::map<std::string, std::shared_ptr<const PatchArchive::EntryNames>> entryNames;
  std::map<std::string, std::unique_ptr<PatchArchive>> archives;
  VcdiffDecoder decoder;

  explicit Preparation(const PatchInfoFile& description) {
    // A requirement of 0 or less means none is known, as for the free-space check.
    const int64_t required = description.GetSpaceRequirement();
    if (required > 0) budget = ByteBudget(required, "the space requirement of the patch");
    std::map<std::string, std::shared_ptr<PatchArchive::EntryNames>> names;
    for (const auto* list : {&description.DiffFiles(), &description.NewFiles()}) {
      for (const PatchInfoFileEntry& entry : *list) {
        std::shared_ptr<PatchArchive::EntryNames>& set = names[entry.archive];
        if (!set) set = std::make_shared<PatchArchive::EntryNames>();
        set->insert(entry.path);
      }
    }
    entryNames.insert(names.begin(), names.end());
  }

  PatchArchive& Archive(const std::string& patchDir, const std::string& name) {
    std::unique_ptr<PatchArchive>& archive = archives[name];
    if (!archive) archive = std::make_unique<PatchArchive>(JoinPath(patchDir, name), entryNames[name]);
    return *archive;
  }
};

struct PatchApplier::Step {
  StepKind kind;
  std::string path;
};

PatchApplier::PatchApplier() = default;
PatchApplier::~PatchApplier() = default;

void PatchApplier::Init(const PatchInfoFile& description, PatchProgressFile* journal, const std::string& installDir,
                        const std::string& stagingDir, const std::string& patchDir, IStatusView* statusView,
                        HttpDownloader* downloader) {
  description_ = &description;
  journal_ = journal;
  installDir_ = installDir;
  stagingDir_ = stagingDir;
  patchDir_ = patchDir;
  statusView_ = statusView;
  downloader_ = downloader;
  done_ = 0;
  total_ = description.CountChanges();
  initialized_ = true;
}

void PatchApplier::CheckCancel() const {
  if (cancel_ != nullptr && cancel_->IsCancelled()) {
    throw Exception(std::string(), ErrorKind::Aborted);
  }
}

void PatchApplier::ReportProgress(const std::string& path) {
  if (statusView_ == nullptr) return;
  const int32_t perMille = total_ > 0 ? static_cast<int32_t>(static_cast<int64_t>(done_) * 1000 / total_) : 1000;
  statusView_->OnFileProgress(FileNameOf(path), perMille);
}

void PatchApplier::WaitForArchive(const std::string& archiveName) {
  if (downloader_ == nullptr) throw Exception("No downloader set.");
  const int32_t result = downloader_->WaitForFile(archiveName);
  if (result == kDownloadDone) return;
  if (result == kDownloadCancelled) throw Exception(std::string(), ErrorKind::Aborted);
  throw Exception("Failed to download patch file.", ErrorKind::PatchDownloadFailed);
}

void PatchApplier::ApplyDelta(const std::string& path, const std::string& archiveName, Preparation& preparation) {
  FileSystem& fs = *GetPlatform().files;
  // The delta is decoded from the archive as the decoder reads it: it never touches the disk.
  std::unique_ptr<LzmaStreamSource> delta = preparation.Archive(patchDir_, archiveName).OpenEntry(path, cancel_);

  const std::string stagedDir = JoinPath(stagingDir_, DirectoryOf(path));
  if (!fs.IsDirectory(stagedDir)) fs.MakeDirectories(stagedDir);

  const std::string installedPath = JoinPath(installDir_, path);
  const std::string stagedPath = JoinPath(stagingDir_, path);
  try {
    FileStream installed;
    FileStream staged;
    installed.OpenRead(installedPath);
    staged.Create(stagedPath);
    TWK_LOG(Trace, kUnit) << "Patching file " << path << ". Size: " << installed.GetLength();
    preparation.decoder.Decode(&staged, delta.get(), &installed);
  } catch (const Exception& e) {
    // A cancel, and damaged LZMA data in the archive, are the archive's failures, not the delta's.
    if (e.Kind() == ErrorKind::Aborted || delta->Failed()) throw;
    const std::string refusal = RefusalText(installedPath);
    throw Exception("Failed to apply delta file " + delta->Name() + " on " + installedPath +
                        ". Source message: " + e.Message() + (refusal.empty() ? "" : " (" + refusal + ")"),
                    ErrorKind::DeltaFailed);
  }
  CheckStaged(path, stagedPath);
}

void PatchApplier::CheckStaged(const std::string& path, const std::string& stagedPath) const {
  const FileIdentity* expected = description_->Manifest().FindFile(path);
  if (expected == nullptr) {
    if (!requireManifest_) return;
    throw Exception("The description states no size and SHA-256 for " + path + ", so it cannot be verified.",
                    ErrorKind::ReleaseNotVerified);
  }
  const std::optional<FileDigest> found = Sha256OfFile(stagedPath);
  if (!found) throw Exception("Failed to read staged file " + stagedPath, ErrorKind::OperationFailed);
  if (found->size != expected->size || found->digest != expected->sha256) {
    throw Exception("The rebuilt file " + path + " is not the one the description states: " +
                        std::to_string(found->size) + " bytes with SHA-256 " + Sha256Hex(found->digest) + " instead of " +
                        std::to_string(expected->size) + " bytes with SHA-256 " + Sha256Hex(expected->sha256) + ".",
                    ErrorKind::ReleaseNotVerified);
  }
}

void PatchApplier::PreparePatch() {
  TWK_LOG(Trace, kUnit) << "PreparePatch Start";
  if (description_ == nullptr) throw Exception("No patch description set.");
  FileSystem& fs = *GetPlatform().files;
  Preparation preparation(*description_);
  // A large delta is cancelled between windows rather than only before the next file.
  preparation.decoder.SetWindowDone([this](int64_t, int64_t) { CheckCancel(); });
  preparation.decoder.SetOutputBudget(&preparation.budget);

  TWK_LOG(Trace, kUnit) << "Applying diff files";
  for (const PatchInfoFileEntry& entry : description_->DiffFiles()) {
    CheckCancel();
    ++done_;
    ReportProgress(entry.path);
    std::string why;
    if (repairSource_ != nullptr && !InstalledIsDeltaSource(entry.path, &why)) {
      try {
        TakeWhole(entry.path, why);
        continue;
      } catch (const Exception& error) {
        // Without the build the delta is tried as before: it may still fit, or it fails as it
        // always did.
        if (error.Kind() != ErrorKind::BuildNotFound) throw;
        TWK_LOG(Warning, kUnit) << "Cannot repair " << entry.path << ": " << error.Message();
      }
    }
    WaitForArchive(entry.archive);
    try {
      ApplyDelta(entry.path, entry.archive, preparation);
    } catch (const Exception& error) {
      const bool repairable = error.Kind() == ErrorKind::DeltaFailed || error.Kind() == ErrorKind::ReleaseNotVerified;
      if (repairSource_ == nullptr || !repairable) throw;
      TakeWhole(entry.path, "its delta failed: " + error.Message());
    }
  }

  TWK_LOG(Trace, kUnit) << "Adding new files";
  for (const PatchInfoFileEntry& entry : description_->NewFiles()) {
    CheckCancel();
    ++done_;
    ReportProgress(entry.path);
    const std::string stagedDir = JoinPath(stagingDir_, DirectoryOf(entry.path));
    if (!fs.IsDirectory(stagedDir)) fs.MakeDirectories(stagedDir);
    WaitForArchive(entry.archive);
    const std::string stagedPath = JoinPath(stagingDir_, entry.path);
    preparation.Archive(patchDir_, entry.archive).ExtractFile(stagedPath, entry.path, cancel_, &preparation.budget);
    // A file whose extraction was cut short must never reach ApplyPatch.
    CheckCancel();
    CheckStaged(entry.path, stagedPath);
  }
}

// Whether the installed file is the one the delta was made from. Without a stated source only its
// presence can be told.
bool PatchApplier::InstalledIsDeltaSource(const std::string& path, std::string* why) const {
  const std::string installed = JoinPath(installDir_, path);
  const FileIdentity* source = description_->Manifest().FindDeltaSource(path);
  const std::optional<int64_t> size = GetPlatform().files->FileSize(installed);
  if (!size) {
    // A path the installation view refuses (a link on the way) is not missing: the build's copy
    // could not be put there either, and the player must learn which link stops the update.
    const std::string refusal = RefusalText(installed);
    if (!refusal.empty()) {
      throw Exception("Failed to read the installed file " + installed + ": " + refusal, ErrorKind::OperationFailed);
    }
    *why = "the installed file is missing";
    return false;
  }
  if (source == nullptr) return true;
  if (*size != source->size) {
    *why = "the installed file has " + std::to_string(*size) + " bytes, not the " + std::to_string(source->size) +
           " the delta applies to";
    return false;
  }
  const std::optional<FileDigest> digest = Sha256OfFile(installed, [this](int64_t) { CheckCancel(); });
  if (!digest || digest->digest != source->sha256) {
    *why = "the installed file is not the one the delta applies to (SHA-256 differs)";
    return false;
  }
  return true;
}

// The staged file of path becomes the build's copy; like every staged file it is checked against
// the patch's own manifest.
void PatchApplier::TakeWhole(const std::string& path, const std::string& why) {
  const std::string staged = JoinPath(stagingDir_, path);
  TWK_LOG(Info, kUnit) << "Repairing " << path << " from the complete build: " << why;
  repairSource_->TakeFile(path, staged);
  CheckStaged(path, staged);
}

// After the moves: every file the manifest lists must now be exactly what it says. A file that
// differs is written from the build into the repair folder and moved over the installed one. A
// stopped run repeats the check and repairs what still differs, so the step needs no journal of
// its own beyond the one that says the moves are under way.
void PatchApplier::RepairFromManifest() {
  const PatchManifest& manifest = description_->Manifest();
  if (repairSource_ == nullptr || !manifest.hasManifest) return;
  FileSystem& fs = *GetPlatform().files;
  InstallationCheckOptions options;
  options.hashes = true;
  options.progress = [this](int64_t) { CheckCancel(); };
  const std::vector<InstallationDifference> differences = CheckInstallation(fs, installDir_, manifest, options);
  if (differences.empty()) return;
  const std::string repairDir = JoinPath(patchDir_, kRepairFolderName);
  for (const InstallationDifference& difference : differences) {
    CheckCancel();
    TWK_LOG(Info, kUnit) << "Repairing " << difference.path << " from the complete build: "
                         << DescribeDifference(difference);
    const std::string repaired = JoinPath(repairDir, difference.path);
    try {
      repairSource_->TakeFile(difference.path, repaired);
    } catch (const Exception& error) {
      // The patch itself is in place: without the build the file stays as it was, and the check
      // of a later run reports it, rather than an update that can never be recorded.
      if (error.Kind() != ErrorKind::BuildNotFound) throw;
      TWK_LOG(Warning, kUnit) << "Cannot repair " << difference.path << ": " << error.Message();
      continue;
    }
    const std::string target = JoinPath(installDir_, difference.path);
    const std::string folder = DirectoryOf(target);
    if (!fs.IsDirectory(folder) && !fs.MakeDirectories(folder)) {
      throw Exception("Failed to create directory " + folder, ErrorKind::OperationFailed);
    }
    MoveFileWithRetry(repaired, target, moveRetryPrompt_);
    SyncFolders(target);
  }
  DeleteDirectory(repairDir, true);
}

std::vector<PatchApplier::Step> PatchApplier::Steps() const {
  std::vector<Step> steps;
  for (const std::string& path : description_->DeletedFiles()) steps.push_back({StepKind::DeleteFile, path});
  for (const std::string& path : description_->DeletedDirectories()) steps.push_back({StepKind::DeleteDirectory, path});
  for (const std::string& path : description_->NewDirectories()) steps.push_back({StepKind::NewDirectory, path});
  return steps;
}

// The step a resumed run starts at, which is redone without a journal write: the journaled
// number when the step there has the journaled path (and kind), else, for a journal numbered
// otherwise, the first step of that path and kind. No step begun (-1) starts at the first; a
// number past the last step with no path means that every step was done.
size_t PatchApplier::ResumeIndex(const std::vector<Step>& steps) const {
  const int32_t action = journal_->GetAction();
  const std::string& file = journal_->GetFile();
  const std::string& kind = journal_->GetStepKind();
  if (action < 0) return 0;
  const auto same = [&](const Step& step) { return step.path == file && (kind.empty() || kind == NameOf(step.kind)); };
  const auto index = static_cast<size_t>(action);
  if (index < steps.size() && same(steps[index])) return index;
  if (index >= steps.size() && file.empty()) return steps.size();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (same(steps[i])) return i;
  }
  throw Exception("The patch journal names a step that the patch does not have: " + file,
                  ErrorKind::UnrecoverableBatch);
}

void PatchApplier::SaveJournal(int32_t action, const std::string& file, const std::string& kind) {
  journal_->SetAction(action);
  journal_->SetFile(file);
  journal_->SetStepKind(kind);
  // A step done without its journal entry on the disk would be resumed as the one before it.
  if (!journal_->Save()) {
    throw Exception("Failed to save the patch journal " + journal_->GetJournalPath(), ErrorKind::OperationFailed);
  }
}

// Syncs the folder that holds from and each folder above it up to the installation folder: the
// entries a step created or removed there must be on the disk before the next step is journaled.
// A folder that is not there (a step inside a folder an earlier step deleted) holds nothing to
// sync; its removal is synced in the folder above.
void PatchApplier::SyncFolders(const std::string& from) {
  FileSystem& fs = *GetPlatform().files;
  const std::string root = JoinPath(installDir_, std::string());
  std::string folder = DirectoryOf(from);
  for (;;) {
    if (fs.IsDirectory(folder) && !fs.SyncDirectory(folder)) {
      throw Exception("Failed to sync folder " + folder, ErrorKind::OperationFailed);
    }
    if (folder.size() < root.size() || JoinPath(folder, std::string()) == root) return;
    folder = DirectoryOf(folder);
  }
}

// Each step is idempotent: a file or directory already gone counts as deleted, a directory
// already there as created, so redoing the steps of a batch that was under way is harmless. A step
// whose effect is not there afterwards stops the patch with the journal naming its batch, rather
// than recording the new version over a stale installation.
void PatchApplier::PerformStep(const Step& step) {
  FileSystem& fs = *GetPlatform().files;
  const std::string target = JoinPath(installDir_, step.path);
  // A path the installation view refuses (a link on the way, two names that differ only in letter
  // case) fails the step with the reason: it must not pass for a file already gone.
  const auto fail = [&target](const char* what) {
    const std::string refusal = RefusalText(target);
    throw Exception(std::string(what) + target + (refusal.empty() ? "" : ": " + refusal), ErrorKind::OperationFailed);
  };
  if (step.kind == StepKind::DeleteFile) {
    if (!fs.RemoveFile(target) && (fs.PathExists(target) || !RefusalText(target).empty())) fail("Failed to delete file ");
  } else if (step.kind == StepKind::DeleteDirectory) {
    if (!DeleteDirectory(target, true)) fail("Failed to delete directory ");
  } else {
    if (!fs.MakeDirectories(target)) fail("Failed to create directory ");
  }
}

namespace {

// A description path in the form that names one entry however it is written: "\" separators and
// ASCII letters in lower case, as the installation resolves names.
std::string FoldedPath(const std::string& path) {
  std::string folded = path;
  for (char& c : folded) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!folded.empty() && folded.back() == '\\') folded.pop_back();
  return folded;
}

// Whether path, or a folder above it, is one of the folded paths.
bool IsAtOrBelowOneOf(const std::set<std::string>& folded, const std::string& path) {
  std::string at = FoldedPath(path);
  for (;;) {
    if (folded.count(at) != 0) return true;
    const size_t separator = at.rfind('\\');
    if (separator == std::string::npos) return false;
    at.erase(separator);
  }
}

}  // namespace

// Performs the batch that starts at first and returns where the next one starts. The batch is
// redone from first after an interruption, so it must hold no step that a later step of it makes
// fail: the deletion of a file and the creation of a folder at that path or below it (the file x
// becoming the folder x) fall in different batches. Folder deletions can be redone after anything
// the batch does (a folder created again afterwards is created again by the redo), and creations
// are redone as they stand.
size_t PatchApplier::PerformBatch(const std::vector<Step>& steps, size_t first) {
  const auto start = std::chrono::steady_clock::now();
  const size_t limit = std::max<size_t>(batchLimits_.steps, 1);
  std::set<std::string> deletedFiles;
  size_t i = first;
  for (; i < steps.size() && i - first < limit; ++i) {
    const Step& step = steps[i];
    if (i > first && std::chrono::steady_clock::now() - start >= batchLimits_.time) break;
    if (step.kind == StepKind::NewDirectory && IsAtOrBelowOneOf(deletedFiles, step.path)) break;
    PerformStep(step);
    if (step.kind == StepKind::DeleteFile) deletedFiles.insert(FoldedPath(step.path));
    ++done_;
    ReportProgress(step.path);
  }
  return i;
}

void PatchApplier::ApplyPatch() {
  TWK_LOG(Trace, kUnit) << "ApplyPatch Start";
  if (description_ == nullptr) throw Exception("No patch description set.");
  if (journal_ == nullptr) throw Exception("No patch journal set.");
  FileSystem& fs = *GetPlatform().files;

  const std::vector<Step> steps = Steps();
  // A resumed run starts with the batch under way when it stopped, which the journal names already.
  const bool resumed = journal_->IsResuming();
  size_t next = resumed ? ResumeIndex(steps) : 0;
  journal_->SetResuming(false);
  for (size_t i = 0; i < next; ++i) {
    ++done_;
    ReportProgress(steps[i].path);
  }
  bool journaled = resumed;
  const size_t first = next;
  int batches = 0;
  while (next < steps.size()) {
    if (!journaled) SaveJournal(static_cast<int32_t>(next), steps[next].path, NameOf(steps[next].kind));
    journaled = false;
    next = PerformBatch(steps, next);
    ++batches;
    // The batch's deletions and creations reach the disk before the journal names a later step:
    // a cut must never leave the journal past a step whose effect it lost.
    if (!fs.SyncFileSystem(installDir_)) {
      throw Exception("Failed to sync the file system of " + installDir_, ErrorKind::OperationFailed);
    }
  }
  // Once every deletion and creation is done, the journal says so (a number past the last step, no
  // path): a run stopped during the moves then skips them all when it resumes. Redoing a deletion
  // after the staged file of the same path (or a file in a folder of the same path) was moved in
  // would destroy the new file.
  if (batches > 0) {
    TWK_LOG(Trace, kUnit) << "Steps done: " << steps.size() - first << " in " << batches
                          << (batches == 1 ? " batch" : " batches");
  }
  if (!journaled) SaveJournal(static_cast<int32_t>(steps.size()), std::string(), std::string());

  // The moves are not journaled: a moved file has left the staging tree, so a repeated
  // ApplyPatch moves only what is left. Only the staging prefix is replaced, so a staging folder
  // name that recurs further down the path stays as it is.
  const std::string prefix = JoinPath(stagingDir_, std::string());
  // Each move is left unsynced, and one sync of the installation's file system makes them all
  // durable before the caller records the new version: one sync for the whole patch, not one a
  // file. A cut before it leaves some moves undone; the files are still staged, and the resumed
  // run moves them again.
  for (const std::string& file : ListFilesRecursive(stagingDir_)) {
    MoveFileWithRetry(file, JoinPath(installDir_, file.substr(prefix.size())), moveRetryPrompt_, false);
  }
  if (!fs.SyncFileSystem(installDir_)) {
    throw Exception("Failed to sync the file system of " + installDir_, ErrorKind::OperationFailed);
  }
  RepairFromManifest();
}

std::vector<std::string> PatchApplier::ListFilesRecursive(const std::string& dir) {
  std::vector<DirectoryEntry> entries;
  std::vector<std::string> files;
  if (!GetPlatform().files->ListDirectory(dir, "*", &entries)) return files;
  std::vector<std::string> subdirectories;
  for (const DirectoryEntry& entry : entries) {
    if (entry.type == EntryType::Directory) {
      subdirectories.push_back(JoinPath(dir, entry.name));
    } else {
      files.push_back(JoinPath(dir, entry.name));
    }
  }
  for (const std::string& subdirectory : subdirectories) {
    std::vector<std::string> below = ListFilesRecursive(subdirectory);
    files.insert(files.end(), below.begin(), below.end());
  }
  return files;
}

void PatchApplier::MoveFileWithRetry(const std::string& source, const std::string& target, IMoveRetryPrompt* prompt,
                                     bool durable) {
  while (!MoveOrCopyFile(source, target, durable)) {
    // Closing files cannot help with a path the installation view refuses.
    const std::string refusal = RefusalText(target);
    if (!refusal.empty()) {
      throw Exception("Failed to move file from " + source + " to " + target + ": " + refusal, ErrorKind::OperationFailed);
    }
    if (prompt == nullptr || !prompt->AskRetryMove(source, target)) {
      throw Exception("Failed to move file from " + source + " to " + target, ErrorKind::OperationFailed);
    }
  }
}

}  // namespace twk
