#include "patch/PatchApplier.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/Exception.h"
#include "base/Log.h"
#include "download/HttpDownloader.h"
#include "io/ByteBudget.h"
#include "io/CancelToken.h"
#include "io/DecodingMemory.h"
#include "io/DurableSync.h"
#include "io/FileDigest.h"
#include "io/FileMove.h"
#include "io/FileStream.h"
#include "io/IMoveRetryPrompt.h"
#include "io/IStatusView.h"
#include "io/InstallationView.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/CompleteBuild.h"
#include "patch/InstallationCheck.h"
#include "patch/OrderedPool.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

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

// The bytes of the files the description builds as its manifest states them, or -1 when it does
// not state them all.
int64_t StatedOutput(const PatchInfoFile& description) {
  const PatchManifest& manifest = description.Manifest();
  if (!manifest.hasManifest) return -1;
  int64_t total = 0;
  for (const auto* list : {&description.DiffFiles(), &description.NewFiles()}) {
    for (const PatchInfoFileEntry& entry : *list) {
      const FileIdentity* file = manifest.FindFile(entry.path);
      if (file == nullptr || file->size > std::numeric_limits<int64_t>::max() - total) return -1;
      total += file->size;
    }
  }
  return total;
}

}  // namespace

// What one thread of a preparation uses for its files: each archive, opened once, and one
// decoder with its buffers, reused from file to file. stop is the cancel of the file at hand.
struct PatchApplier::Pipeline {
  explicit Pipeline(MemoryHints* hints) : decoder(hints) {}

  std::map<std::string, std::unique_ptr<PatchArchive>> archives;
  VcdiffDecoder decoder;
  const CancelToken* stop = nullptr;
  ByteBudget* budget = nullptr;  // what the file at hand spends from
  ByteBudget* memory = nullptr;  // what the file at hand's decoders take their memory from
  bool alone = false;            // the file at hand is built with no other beside it
};

// What the files of one preparation share: the bound on the bytes they write (the staged files),
// the names the description takes from each archive, the index of each archive (read once, by
// the first pipeline that opens it, when there are several), and the complete build, which one
// thread at a time may use.
struct PatchApplier::Preparation {
  FileSystem& files;
  std::unique_ptr<ByteBudget> budget;
  std::map<std::string, std::shared_ptr<const PatchArchive::EntryNames>> entryNames;
  std::vector<std::unique_ptr<Pipeline>> pipelines;
  std::mutex indexMutex;
  std::map<std::string, std::shared_ptr<const PatchArchiveIndex>> indexes;
  std::mutex repairMutex;
  std::mutex checkedMutex;
  std::set<std::string> checked;  // staged files found to be what the manifest states

  Preparation(FileSystem& disk, MemoryHints* hints, const PatchInfoFile& description, size_t workers)
      : files(disk) {
    // SpaceRequirement only sizes the free-space check: a figure that understates the output must
    // not fail the patch. What the preparation writes is bound by the sizes the release states of
    // the files it builds, when its manifest states every one (each staged file is checked against
    // them afterwards anyway); an entry that states its size is bound by it as it is decoded.
    const int64_t stated = StatedOutput(description);
    budget = stated >= 0 ? std::make_unique<ByteBudget>(stated, "the sizes the release states of its files")
                         : std::make_unique<ByteBudget>();
    std::map<std::string, std::shared_ptr<PatchArchive::EntryNames>> names;
    for (const auto* list : {&description.DiffFiles(), &description.NewFiles()}) {
      for (const PatchInfoFileEntry& entry : *list) {
        std::shared_ptr<PatchArchive::EntryNames>& set = names[entry.archive];
        if (!set) set = std::make_shared<PatchArchive::EntryNames>();
        set->insert(entry.path);
      }
    }
    entryNames.insert(names.begin(), names.end());
    for (size_t i = 0; i < workers; ++i) pipelines.push_back(std::make_unique<Pipeline>(hints));
  }

  PatchArchive& Archive(Pipeline& pipeline, const std::string& patchDir, const std::string& name) {
    PatchArchive& archive = OpenArchive(pipeline, patchDir, name);
    archive.SetMemoryBudget(pipeline.memory);
    return archive;
  }

  PatchArchive& OpenArchive(Pipeline& pipeline, const std::string& patchDir, const std::string& name) {
    std::unique_ptr<PatchArchive>& archive = pipeline.archives[name];
    if (archive) return *archive;
    const std::string path = JoinPath(patchDir, name);
    const std::shared_ptr<const PatchArchive::EntryNames>& wanted = entryNames.at(name);
    if (pipelines.size() == 1) {
      archive = std::make_unique<PatchArchive>(files, path, wanted);
      return *archive;
    }
    // The first pipeline to open the archive scans its headers; the others wait for that scan and
    // share it. A scan that fails (no archive) is not kept: each file that needs it fails alike.
    std::lock_guard<std::mutex> lock(indexMutex);
    std::shared_ptr<const PatchArchiveIndex>& index = indexes[name];
    if (index) {
      archive = std::make_unique<PatchArchive>(files, path, index);
    } else {
      auto own = std::make_unique<PatchArchive>(files, path, wanted);
      index = own->Index();
      archive = std::move(own);
    }
    return *archive;
  }
};

struct PatchApplier::Step {
  StepKind kind;
  std::string path;
};

PatchApplier::PatchApplier(FileSystem& files, MemoryHints* memoryHints) : files_(files), memoryHints_(memoryHints) {}

size_t PatchApplier::PreparationWorkerBound(size_t usableProcessors) {
  return std::clamp<size_t>(usableProcessors, 1, kMaxPreparationWorkers);
}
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
  checkedStaged_.clear();
  obsoleteFiles_.clear();
  deferred_.clear();
  unrepaired_.clear();
  verified_ = InstallationIndex();
  checked_ = false;
  fullManifest_ = nullptr;
  initialized_ = true;
}

void PatchApplier::CheckCancel() const { CheckCancel(cancel_); }

void PatchApplier::CheckCancel(const CancelToken* stop) {
  if (stop != nullptr && stop->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
}

void PatchApplier::ReportProgress(const std::string& path) {
  if (statusView_ == nullptr) return;
  const int32_t perMille = total_ > 0 ? static_cast<int32_t>(static_cast<int64_t>(done_) * 1000 / total_) : 1000;
  statusView_->OnFileProgress(FileNameOf(path), perMille);
}

void PatchApplier::WaitForArchive(const std::string& archiveName, const CancelToken* stop) {
  if (downloader_ == nullptr) throw Exception("No downloader set.");
  // A file of a pool whose result is no longer wanted stops waiting; the downloads go on.
  const int32_t result = stop == cancel_ ? downloader_->WaitForFile(archiveName)
                                         : downloader_->WaitForFile(archiveName, stop);
  if (result == kDownloadDone) return;
  if (result == kDownloadCancelled) throw Exception(std::string(), ErrorKind::Aborted);
  throw DownloadException("Failed to download patch file.", ErrorKind::PatchDownloadFailed, downloader_->Failure());
}

void PatchApplier::ApplyDelta(const std::string& path, const std::string& archiveName, Preparation& preparation,
                              Pipeline& pipeline) {
  FileSystem& fs = files_;
  // The delta is decoded from the archive as the decoder reads it: it never touches the disk.
  std::unique_ptr<LzmaStreamSource> delta =
      preparation.Archive(pipeline, patchDir_, archiveName).OpenEntry(path, pipeline.stop);

  const std::string stagedDir = JoinPath(stagingDir_, DirectoryOf(path));
  if (!fs.IsDirectory(stagedDir)) fs.MakeDirectories(stagedDir);

  const std::string installedPath = JoinPath(installDir_, path);
  const std::string stagedPath = JoinPath(stagingDir_, path);
  // The staged file is hashed as the decoder writes it, not read back afterwards.
  Sha256 written;
  FileDigest digest;
  try {
    FileStream installed(files_);
    FileStream staged(files_);
    installed.OpenRead(installedPath);
    staged.Create(stagedPath);
    TWK_LOG(Trace, kUnit) << "Patching file " << ShownPath(path) << ". Size: " << installed.GetLength();
    pipeline.decoder.Decode(&staged, delta.get(), &installed, &written);
    digest = FileDigest{written.Finish(), staged.GetLength()};
  } catch (const Exception& e) {
    // A cancel, and damaged LZMA data in the archive, are the archive's failures, not the delta's;
    // a full disk is the machine's, and the complete build would not fit either.
    if (e.Kind() == ErrorKind::Aborted || delta->Failed() || e.Cause().kind == SystemErrorKind::DiskFull) throw;
    const std::string refusal = RefusalText(files_, installedPath);
    throw Exception("Failed to apply delta file " + ShownPath(delta->Name()) + " on " + ShownPath(installedPath) +
                        ". Source message: " + e.Message() + (refusal.empty() ? "" : " (" + refusal + ")"),
                    ErrorKind::DeltaFailed, e.Cause());
  }
  CheckStaged(path, stagedPath, preparation, digest);
}

void PatchApplier::CheckStaged(const std::string& path, const std::string& stagedPath, Preparation& preparation,
                               std::optional<FileDigest> written) const {
  const FileIdentity* expected = description_->Manifest().FindFile(path);
  if (expected == nullptr) {
    if (!requireManifest_) return;
    throw Exception("The description states no size and SHA-256 for " + ShownPath(path) + ", so it cannot be verified.",
                    ErrorKind::ReleaseNotVerified);
  }
  const std::optional<FileDigest> found = written ? written : Sha256OfFile(files_, stagedPath);
  if (!found) throw Exception("Failed to read staged file " + ShownPath(stagedPath), ErrorKind::OperationFailed);
  if (found->size != expected->size || found->digest != expected->sha256) {
    throw Exception("The rebuilt file " + ShownPath(path) + " is not the one the description states: " +
                        std::to_string(found->size) + " bytes with SHA-256 " + Sha256Hex(found->digest) + " instead of " +
                        std::to_string(expected->size) + " bytes with SHA-256 " + Sha256Hex(expected->sha256) + ".",
                    ErrorKind::ReleaseNotVerified);
  }
  std::lock_guard<std::mutex> lock(preparation.checkedMutex);
  preparation.checked.insert(stagedPath);
}

void PatchApplier::PreparePatch() {
  TWK_LOG(Trace, kUnit) << "PreparePatch Start";
  if (description_ == nullptr) throw Exception("No patch description set.");
  const std::vector<PatchInfoFileEntry>& diffs = description_->DiffFiles();
  const std::vector<PatchInfoFileEntry>& news = description_->NewFiles();
  const size_t count = diffs.size() + news.size();
  const size_t workers = std::max<size_t>(1, std::min(workers_, count));
  Preparation preparation(files_, memoryHints_, *description_, workers);
  for (const std::unique_ptr<Pipeline>& pipeline : preparation.pipelines) {
    Pipeline* own = pipeline.get();
    // A large delta is cancelled between windows rather than only before the next file.
    own->decoder.SetWindowDone([own](int64_t, int64_t) { CheckCancel(own->stop); });
  }
  // What each file took of the stated sizes, once it is staged.
  std::vector<int64_t> spent(count, 0);
  const std::thread::id caller = std::this_thread::get_id();

  // The diffs, then the new files, as one list: each file is independent of the others, so with
  // several workers they are built at once, while progress, log records and the first failure
  // come out in this order, as from one file after the other.
  const auto entryAt = [&](size_t index) -> const PatchInfoFileEntry& {
    return index < diffs.size() ? diffs[index] : news[index - diffs.size()];
  };
  TWK_LOG(Trace, kUnit) << "Applying diff files";
  OrderedPool::Run(
      count, workers, cancel_,
      [&](size_t index) {
        if (index == diffs.size()) TWK_LOG(Trace, kUnit) << "Adding new files";
        CheckCancel();
        ++done_;
        ReportProgress(entryAt(index).path);
      },
      [&](size_t index, size_t worker, const CancelToken* stop) {
        Pipeline& pipeline = *preparation.pipelines[worker];
        pipeline.stop = stop;
        const auto prepare = [&] {
          if (index < diffs.size()) {
            PrepareDiff(diffs[index], preparation, pipeline);
          } else {
            PrepareNew(news[index - diffs.size()], preparation, pipeline);
          }
        };
        // The file's decoders take their memory from the process's decoding memory.
        ByteBudget memory(&DecodingMemory());
        pipeline.memory = &memory;
        pipeline.decoder.SetMemoryBudget(&memory);
        struct Unset {
          Pipeline& pipeline;
          ~Unset() {
            pipeline.memory = nullptr;
            pipeline.decoder.SetMemoryBudget(nullptr);
          }
        } unset{pipeline};
        pipeline.alone = std::this_thread::get_id() == caller;
        if (pipeline.alone) {
          pipeline.budget = preparation.budget.get();
          pipeline.decoder.SetOutputBudget(pipeline.budget);
          return prepare();
        }
        // Alongside other files, the stated sizes may run out because later files took part of
        // them, and the decoding memory because other files hold it, where one after the other
        // neither would (or would at another file): such a file is done again, with every later
        // one, one after the other (below).
        ByteBudget share(preparation.budget.get());
        pipeline.budget = &share;
        pipeline.decoder.SetOutputBudget(&share);
        try {
          prepare();
        } catch (...) {
          spent[index] = share.Spent();
          if (share.Refused() || memory.Refused()) throw OrderedPool::Redo();
          throw;
        }
        spent[index] = share.Spent();
      },
      [&](size_t from) {
        // The files from here on are redone: what they wrote goes, and so does their part of the
        // stated sizes. Only earlier files count, as one after the other.
        FileSystem& fs = files_;
        for (size_t i = from; i < count; ++i) fs.RemoveFile(JoinPath(stagingDir_, entryAt(i).path));
        int64_t earlier = 0;
        for (size_t i = 0; i < from; ++i) earlier += spent[i];
        preparation.budget->Refund(preparation.budget->Spent() - earlier);
      });
  if (news.empty()) TWK_LOG(Trace, kUnit) << "Adding new files";
  checkedStaged_ = std::move(preparation.checked);
}

void PatchApplier::PrepareDiff(const PatchInfoFileEntry& entry, Preparation& preparation, Pipeline& pipeline) {
  // Set when several workers run: a file started after the stop ends at once.
  CheckCancel(pipeline.stop);
  std::string why;
  if ((repairSource_ != nullptr || deferUnbuildable_) && !InstalledIsDeltaSource(entry.path, pipeline.stop, &why)) {
    if (repairSource_ == nullptr) return Defer(entry.path, why);
    try {
      TakeWhole(entry.path, why, preparation);
      return;
    } catch (const Exception& error) {
      // Without the build the delta is tried as before: it may still fit, or it fails as it
      // always did.
      if (error.Kind() != ErrorKind::BuildNotFound) throw;
      TWK_LOG(Warning, kUnit) << "Cannot repair " << ShownPath(entry.path) << ": " << error.Message();
    }
  }
  WaitForArchive(entry.archive, pipeline.stop);
  try {
    ApplyDelta(entry.path, entry.archive, preparation, pipeline);
  } catch (const Exception& error) {
    const bool repairable = error.Kind() == ErrorKind::DeltaFailed || error.Kind() == ErrorKind::ReleaseNotVerified;
    // A delta that found no room beside the others is done again alone, not taken from the build.
    const bool crowded = !pipeline.alone && pipeline.memory != nullptr && pipeline.memory->Refused();
    if (!repairable || crowded || (repairSource_ == nullptr && !deferUnbuildable_)) throw;
    const std::string failed = "its delta failed: " + error.Message();
    if (repairSource_ == nullptr) return Defer(entry.path, failed);
    try {
      TakeWhole(entry.path, failed, preparation);
    } catch (const Exception& buildError) {
      if (buildError.Kind() != ErrorKind::BuildNotFound || !deferUnbuildable_) throw;
      Defer(entry.path, failed + "; " + buildError.Message());
    }
  }
}

// The installed file stays as it is and nothing is staged for it: the check after the moves of the
// last patch finds it.
void PatchApplier::Defer(const std::string& path, const std::string& why) {
  FileSystem& fs = files_;
  fs.RemoveFile(JoinPath(stagingDir_, path));
  TWK_LOG(Warning, kUnit) << "Leaving " << ShownPath(path) << " as it is for now: " << why;
  std::lock_guard<std::mutex> lock(deferredMutex_);
  deferred_.push_back(path);
}

void PatchApplier::PrepareNew(const PatchInfoFileEntry& entry, Preparation& preparation, Pipeline& pipeline) {
  CheckCancel(pipeline.stop);
  FileSystem& fs = files_;
  const std::string stagedDir = JoinPath(stagingDir_, DirectoryOf(entry.path));
  if (!fs.IsDirectory(stagedDir)) fs.MakeDirectories(stagedDir);
  WaitForArchive(entry.archive, pipeline.stop);
  const std::string stagedPath = JoinPath(stagingDir_, entry.path);
  preparation.Archive(pipeline, patchDir_, entry.archive)
      .ExtractFile(stagedPath, entry.path, pipeline.stop, pipeline.budget);
  // A file whose extraction was cut short must never reach ApplyPatch.
  CheckCancel(pipeline.stop);
  CheckStaged(entry.path, stagedPath, preparation);
}

// Whether the installed file is the one the delta was made from. Without a stated source only its
// presence can be told.
bool PatchApplier::InstalledIsDeltaSource(const std::string& path, const CancelToken* stop, std::string* why) const {
  const std::string installed = JoinPath(installDir_, path);
  const FileIdentity* source = description_->Manifest().FindDeltaSource(path);
  const std::optional<int64_t> size = files_.FileSize(installed);
  if (!size) {
    // A path the installation view refuses (a link on the way) is not missing: the build's copy
    // could not be put there either, and the player must learn which link stops the update.
    const std::string refusal = RefusalText(files_, installed);
    if (!refusal.empty()) {
      throw Exception("Failed to read the installed file " + ShownPath(installed) + ": " + refusal,
                      ErrorKind::OperationFailed);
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
  const std::optional<FileDigest> digest = Sha256OfFile(files_, installed, [stop](int64_t) { CheckCancel(stop); });
  if (!digest || digest->digest != source->sha256) {
    *why = "the installed file is not the one the delta applies to (SHA-256 differs)";
    return false;
  }
  return true;
}

// The staged file of path becomes the build's copy; like every staged file it is checked against
// the patch's own manifest. The build serves one file at a time.
void PatchApplier::TakeWhole(const std::string& path, const std::string& why, Preparation& preparation) {
  const std::string staged = JoinPath(stagingDir_, path);
  TWK_LOG(Info, kUnit) << "Repairing " << ShownPath(path) << " from the complete build: " << why;
  {
    std::lock_guard<std::mutex> lock(preparation.repairMutex);
    repairSource_->TakeFile(path, staged);
  }
  CheckStaged(path, staged, preparation);
}

// After the moves: every file the manifest lists must now be exactly what it says. A file that
// differs is written from the build into the repair folder and moved over the installed one. A
// stopped run repeats the check and repairs what still differs, so the step needs no journal of
// its own beyond the one that says the moves are under way.
bool PatchApplier::RepairFromManifest(const std::set<std::string>& checkedInPlace) {
  const PatchManifest& manifest = fullManifest_ != nullptr ? *fullManifest_ : description_->Manifest();
  if (repairSource_ == nullptr || !manifest.hasManifest) return false;
  FileSystem& fs = files_;
  InstallationCheckOptions options;
  options.hashes = true;
  options.progress = [this](int64_t) { CheckCancel(); };
  options.checked = &checkedInPlace;
  options.index = index_;
  options.verified = &verified_;
  int64_t hashed = 0;
  options.hashed = &hashed;
  const std::vector<InstallationDifference> differences = CheckInstallation(fs, installDir_, manifest, options);
  TWK_LOG(Info, kUnit) << "Checked the " << manifest.files.size() << " files of the manifest: " << hashed
                       << " read and hashed, " << checkedInPlace.size() << " hashed as they were written, the others"
                       << " unchanged since they were verified; " << differences.size() << " differ";
  checked_ = true;
  const std::string repairDir = JoinPath(patchDir_, kRepairFolderName);
  for (const InstallationDifference& difference : differences) {
    CheckCancel();
    TWK_LOG(Info, kUnit) << "Repairing " << ShownPath(difference.path) << " from the complete build: "
                         << DescribeDifference(difference);
    const std::string repaired = JoinPath(repairDir, difference.path);
    try {
      repairSource_->TakeFile(difference.path, repaired);
    } catch (const Exception& error) {
      // The patch itself is in place: without the build the file stays as it is, and the caller
      // learns which files the installation still lacks.
      if (error.Kind() != ErrorKind::BuildNotFound) throw;
      TWK_LOG(Warning, kUnit) << "Cannot repair " << ShownPath(difference.path) << ": " << error.Message();
      unrepaired_.push_back(difference.path);
      continue;
    }
    const std::string target = JoinPath(installDir_, difference.path);
    if (!MakeWayFor(difference.path, false)) {
      unrepaired_.push_back(difference.path);
      continue;
    }
    MoveFileWithRetry(files_, repaired, target, moveRetryPrompt_);
    SyncFolders(target);
    // The build's copy was checked against the manifest before it was handed over.
    if (const std::optional<FileStamp> stamp = fs.StampOf(target)) {
      verified_.files[difference.path] = {manifest.files.at(difference.path), *stamp};
    }
  }
  DeleteDirectory(files_, repairDir, true);
  return true;
}

std::vector<PatchApplier::Step> PatchApplier::Steps() const {
  std::vector<Step> steps;
  for (const std::string& path : obsoleteFiles_) steps.push_back({StepKind::DeleteFile, path});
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
  throw Exception("The patch journal names a step that the patch does not have: " + ShownPath(file),
                  ErrorKind::UnrecoverableBatch);
}

void PatchApplier::SaveJournal(int32_t action, const std::string& file, const std::string& kind) {
  journal_->SetAction(action);
  journal_->SetFile(file);
  journal_->SetStepKind(kind);
  // A step done without its journal entry on the disk would be resumed as the one before it.
  if (!journal_->Save()) {
    throw Exception("Failed to save the patch journal " + ShownPath(journal_->GetJournalPath()),
                    ErrorKind::OperationFailed);
  }
}

// Syncs the folder that holds from and each folder above it up to the installation folder: the
// entries a step created or removed there must be on the disk before the next step is journaled.
// A folder that is not there (a step inside a folder an earlier step deleted) holds nothing to
// sync; its removal is synced in the folder above.
void PatchApplier::SyncFolders(const std::string& from) {
  FileSystem& fs = files_;
  const std::string root = JoinPath(installDir_, std::string());
  std::string folder = DirectoryOf(from);
  for (;;) {
    if (fs.IsDirectory(folder)) SyncFolder(files_, folder);
    if (folder.size() < root.size() || JoinPath(folder, std::string()) == root) return;
    folder = DirectoryOf(folder);
  }
}

// Each step is idempotent: a file or directory already gone counts as deleted, a directory
// already there as created, so redoing the steps of a batch that was under way is harmless. A
// deletion that cannot be done as the description asks, on any run, leaves the entry in place,
// logged with the reason, and the patch goes on, as deletions always did: a folder where a file
// is to be deleted (or a file where a folder is), a path the installation view refuses (a link on
// the way, two names that differ only in letter case). Any other step whose effect is not there
// afterwards (a failure of the disk, a file in use) stops the patch with the journal naming its
// batch, so that the next run does it, rather than recording the new version over a stale
// installation.
void PatchApplier::PerformStep(const Step& step) {
  FileSystem& fs = files_;
  const std::string target = JoinPath(installDir_, step.path);
  const auto because = [&fs, &target] {
    const std::string refusal = RefusalText(fs, target);
    return refusal.empty() ? std::string() : ": " + refusal;
  };
  const auto fail = [&](const char* what) {
    const SystemError why = LastSystemError();
    const std::string refusal = because();
    throw Exception(std::string(what) + ShownPath(target) + refusal, ErrorKind::OperationFailed,
                    refusal.empty() ? why : SystemError{});
  };
  if (step.kind == StepKind::DeleteFile) {
    if (!fs.RemoveFile(target) && (fs.PathExists(target) || !RefusalText(files_, target).empty())) {
      if (!fs.IsDirectory(target) && RefusalText(files_, target).empty()) fail("Failed to delete file ");
      TWK_LOG(Warning, kUnit) << "Failed to delete file " << ShownPath(target) << because() << "; it is left in place.";
    }
  } else if (step.kind == StepKind::DeleteDirectory) {
    if (!DeleteDirectory(files_, target, true)) {
      if (fs.IsDirectory(target) && RefusalText(files_, target).empty()) fail("Failed to delete directory ");
      TWK_LOG(Warning, kUnit) << "Failed to delete directory " << ShownPath(target) << because()
                              << "; it is left in place.";
    }
  } else if (!fs.MakeDirectories(target)) {
    if (!MakeWayFor(step.path, true)) return;
    if (!fs.MakeDirectories(target)) fail("Failed to create directory ");
  }
}

namespace {

// Whether path, or a folder above it, is one of the folded paths.
bool IsAtOrBelowOneOf(const std::set<std::string>& folded, const std::string& path) {
  std::string at = FoldedEntryPath(path);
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
    if (step.kind == StepKind::DeleteFile) deletedFiles.insert(FoldedEntryPath(step.path));
    ++done_;
    ReportProgress(step.path);
  }
  return i;
}

void PatchApplier::ApplyPatch() {
  TWK_LOG(Trace, kUnit) << "ApplyPatch Start";
  if (description_ == nullptr) throw Exception("No patch description set.");
  if (journal_ == nullptr) throw Exception("No patch journal set.");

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
    SyncFileSystemOf(files_, installDir_);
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
  // A file this run checked while staged and then moved in holds what the manifest states: the
  // check after the moves need not hash it again.
  std::set<std::string> checkedInPlace;
  std::vector<std::string> blocked;
  for (const std::string& file : ListFilesRecursive(files_, stagingDir_)) {
    const std::string relative = file.substr(prefix.size());
    const std::string target = JoinPath(installDir_, relative);
    // Something of the wrong kind in the way is cleared only once the move has failed: the common
    // case costs no look at the target.
    if (!MoveOrCopyFile(files_, file, target, false) && !PlaceBlockedFile(file, relative)) {
      blocked.push_back(relative);
      continue;
    }
    if (checkedStaged_.count(file) != 0) checkedInPlace.insert(target);
  }
  checkedStaged_.clear();
  RemoveEmptiedFolders();
  SyncFileSystemOf(files_, installDir_);
  if (!RepairFromManifest(checkedInPlace)) {
    // Without a check, what was left or blocked is all that is known to differ.
    unrepaired_ = deferred_;
    unrepaired_.insert(unrepaired_.end(), blocked.begin(), blocked.end());
  }
}

// A staged file whose move failed: what a release left in the way is cleared; what the player put
// there is shown to the player, who may take it away and retry. False when the player leaves it:
// the file is not placed, and the installation is reported as not exactly its version.
bool PatchApplier::PlaceBlockedFile(const std::string& staged, const std::string& relative) {
  const std::string target = JoinPath(installDir_, relative);
  for (;;) {
    if (MakeWayFor(relative, false)) {
      MoveFileWithRetry(files_, staged, target, moveRetryPrompt_, false);
      return true;
    }
    if (moveRetryPrompt_ == nullptr || !moveRetryPrompt_->AskRetryMove(staged, target)) return false;
  }
}

// Makes room for the file (or, with forFolder, the folder) at path: each folder on the way that is
// a file, and the path itself when it is of the wrong kind, is removed when a release put it
// there and holds nothing of the player's; a missing folder on the way is created. False, with
// the reason logged, when something of the player's own is in the way.
bool PatchApplier::MakeWayFor(const std::string& path, bool forFolder) {
  FileSystem& fs = files_;
  const std::string folded = FoldedEntryPath(path);
  std::string at;
  size_t from = 0;
  for (;;) {
    const size_t separator = folded.find('\\', from);
    const bool last = separator == std::string::npos;
    at = last ? path : path.substr(0, separator);
    const std::string target = JoinPath(installDir_, at);
    const bool wantFolder = !last || forFolder;
    if (fs.PathExists(target) && fs.IsDirectory(target) != wantFolder) {
      const bool removable = wantFolder ? IsReleaseFile(at) : HoldsOnlyReleaseFiles(at);
      if (!removable) {
        TWK_LOG(Warning, kUnit) << "Cannot put " << ShownPath(path) << " in place: " << ShownPath(target)
                                << " is in the way and is "
                                << (wantFolder ? "a file" : "a folder") << " no version of the game put there";
        return false;
      }
      TWK_LOG(Info, kUnit) << "Removing " << ShownPath(target) << ", which an earlier version left where "
                           << (wantFolder ? "a folder" : "a file") << " now goes";
      if (!(wantFolder ? fs.RemoveFile(target) : fs.RemoveTree(target))) {
        throw Exception("Failed to remove " + ShownPath(target) + ", which is in the way of " + ShownPath(path),
                        ErrorKind::OperationFailed);
      }
    }
    if (last) break;
    from = separator + 1;
  }
  const std::string folder = DirectoryOf(JoinPath(installDir_, path));
  if (!forFolder && !fs.IsDirectory(folder) && !fs.MakeDirectories(folder)) {
    throw Exception("Failed to create directory " + ShownPath(folder), ErrorKind::OperationFailed);
  }
  return true;
}

bool PatchApplier::IsReleaseFile(const std::string& path) const {
  return releaseFiles_ != nullptr && releaseFiles_->count(FoldedEntryPath(path)) != 0;
}

// A folder that holds only files some version listed (or nothing at all) is the releases'.
bool PatchApplier::HoldsOnlyReleaseFiles(const std::string& relativeFolder) {
  const std::string folder = JoinPath(installDir_, relativeFolder);
  const std::string prefix = JoinPath(folder, std::string());
  for (const std::string& file : ListFilesRecursive(files_, folder)) {
    if (!IsReleaseFile(JoinPath(relativeFolder, file.substr(prefix.size())))) return false;
  }
  return true;
}

// After the obsolete files are gone, the folders that held them go too when they are empty and no
// file or folder of the patch's version lies in them. Removing an empty folder is safe to repeat.
void PatchApplier::RemoveEmptiedFolders() {
  if (obsoleteFiles_.empty()) return;
  std::set<std::string> needed;
  const auto need = [&needed](const std::string& path) {
    std::string at = FoldedEntryPath(path);
    while (!at.empty() && needed.insert(at).second) {
      const size_t separator = at.rfind('\\');
      at = separator == std::string::npos ? std::string() : at.substr(0, separator);
    }
  };
  for (const auto& [path, identity] : description_->Manifest().files) need(DirectoryOf(path));
  for (const std::string& path : description_->NewDirectories()) need(path);
  std::set<std::string, std::greater<>> emptied;  // deepest first
  for (const std::string& file : obsoleteFiles_) {
    for (std::string folder = DirectoryOf(file); !folder.empty(); folder = DirectoryOf(folder)) {
      if (needed.count(FoldedEntryPath(folder)) != 0) break;
      emptied.insert(folder);
    }
  }
  FileSystem& fs = files_;
  for (const std::string& folder : emptied) fs.RemoveEmptyDirectory(JoinPath(installDir_, folder));
}

std::vector<std::string> PatchApplier::ListFilesRecursive(FileSystem& files, const std::string& dir) {
  std::vector<DirectoryEntry> entries;
  std::vector<std::string> found;
  if (!files.ListDirectory(dir, "*", &entries)) return found;
  std::vector<std::string> subdirectories;
  for (const DirectoryEntry& entry : entries) {
    if (entry.type == EntryType::Directory) {
      subdirectories.push_back(JoinPath(dir, entry.name));
    } else {
      found.push_back(JoinPath(dir, entry.name));
    }
  }
  for (const std::string& subdirectory : subdirectories) {
    std::vector<std::string> below = ListFilesRecursive(files, subdirectory);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

void PatchApplier::MoveFileWithRetry(FileSystem& files, const std::string& source, const std::string& target,
                                     IMoveRetryPrompt* prompt, bool durable) {
  while (!MoveOrCopyFile(files, source, target, durable)) {
    const SystemError why = LastSystemError();
    // Closing files cannot help with a path the installation view refuses.
    const std::string refusal = RefusalText(files, target);
    if (!refusal.empty()) {
      throw Exception("Failed to move file from " + ShownPath(source) + " to " + ShownPath(target) + ": " + refusal,
                      ErrorKind::OperationFailed);
    }
    if (prompt == nullptr || !prompt->AskRetryMove(source, target)) {
      throw Exception("Failed to move file from " + ShownPath(source) + " to " + ShownPath(target),
                      ErrorKind::OperationFailed, why);
    }
  }
}

}  // namespace twk
