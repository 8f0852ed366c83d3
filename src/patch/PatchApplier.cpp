#include "patch/PatchApplier.h"

#include <map>
#include <memory>

#include "download/HttpDownloader.h"
#include "io/CancelToken.h"
#include "io/Exception.h"
#include "io/FileMove.h"
#include "io/FileStream.h"
#include "io/IMoveRetryPrompt.h"
#include "io/IStatusView.h"
#include "io/Path.h"
#include "log/Log.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\PatchApplier";

}  // namespace

// What one preparation opens once and uses for every file: the archives, each with its index
// read once, and the decoder with its buffers.
struct PatchApplier::Preparation {
  std::map<std::string, std::unique_ptr<PatchArchive>> archives;
  VcdiffDecoder decoder;

  PatchArchive& Archive(const std::string& patchDir, const std::string& name) {
    std::unique_ptr<PatchArchive>& archive = archives[name];
    if (!archive) archive = std::make_unique<PatchArchive>(JoinPath(patchDir, name));
    return *archive;
  }
};

PatchApplier::PatchApplier() = default;
PatchApplier::~PatchApplier() = default;

void PatchApplier::Init(PatchInfoFile* description, PatchProgressFile* journal, const std::string& installDir,
                        const std::string& stagingDir, const std::string& patchDir, IStatusView* statusView,
                        HttpDownloader* downloader) {
  description_ = description;
  journal_ = journal;
  installDir_ = installDir;
  stagingDir_ = stagingDir;
  patchDir_ = patchDir;
  statusView_ = statusView;
  downloader_ = downloader;
  done_ = 0;
  total_ = description != nullptr ? description->CountChanges() : 0;
  stepCounter_ = 0;
  initialized_ = true;
}

void PatchApplier::CheckCancel() const {
  if (cancel_ != nullptr && cancel_->IsCancelled()) {
    throw Exception(std::string(), ErrorKind::Aborted);
  }
}

void PatchApplier::CheckPaths() const {
  if (description_ == nullptr) throw Exception("No patch description set.");
  description_->CheckPathsConfined();
  description_->Rewind();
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

void PatchApplier::ApplyDelta(const std::string& path, PatchArchive& archive, VcdiffDecoder& decoder) {
  FileSystem& fs = *GetPlatform().files;
  // The delta is decoded from the archive as the decoder reads it: it never touches the disk.
  std::unique_ptr<LzmaStreamSource> delta = archive.OpenEntry(path, cancel_);

  const std::string stagedDir = JoinPath(stagingDir_, DirectoryOf(path));
  if (!fs.IsDirectory(stagedDir)) fs.MakeDirectories(stagedDir);

  const std::string installedPath = JoinPath(installDir_, path);
  try {
    FileStream installed;
    FileStream staged;
    installed.OpenRead(installedPath);
    staged.Create(JoinPath(stagingDir_, path));
    TWK_LOG(Trace, kUnit) << "Patching file " << path << ". Size: " << installed.GetLength();
    decoder.Decode(&staged, delta.get(), &installed);
  } catch (const Exception& e) {
    // A cancel, and damaged LZMA data in the archive, are the archive's failures, not the delta's.
    if (e.Kind() == ErrorKind::Aborted || delta->Failed()) throw;
    throw Exception("Failed to apply delta file " + delta->Name() + " on " + installedPath +
                        ". Source message: " + e.Message(),
                    ErrorKind::DeltaFailed);
  }
}

void PatchApplier::PreparePatch() {
  TWK_LOG(Trace, kUnit) << "PreparePatch Start";
  CheckPaths();
  FileSystem& fs = *GetPlatform().files;
  Preparation preparation;
  // A large delta is cancelled between windows rather than only before the next file.
  preparation.decoder.SetWindowDone([this](int64_t, int64_t) { CheckCancel(); });
  std::string path;
  std::string archive;

  TWK_LOG(Trace, kUnit) << "Applying diff files";
  while (description_->NextDiffFile(&path, &archive)) {
    CheckCancel();
    ++done_;
    ReportProgress(path);
    WaitForArchive(archive);
    ApplyDelta(path, preparation.Archive(patchDir_, archive), preparation.decoder);
  }

  TWK_LOG(Trace, kUnit) << "Adding new files";
  while (description_->NextNewFile(&path, &archive)) {
    CheckCancel();
    ++done_;
    ReportProgress(path);
    const std::string stagedDir = JoinPath(stagingDir_, DirectoryOf(path));
    if (!fs.IsDirectory(stagedDir)) fs.MakeDirectories(stagedDir);
    WaitForArchive(archive);
    preparation.Archive(patchDir_, archive).ExtractFile(JoinPath(stagingDir_, path), path, cancel_);
    // A file whose extraction was cut short must never reach ApplyPatch.
    CheckCancel();
  }
}

bool PatchApplier::JournalStep(const std::string& path) {
  if (journal_->IsResuming()) {
    if (path != journal_->GetFile() && journal_->GetAction() != -1) {
      ++stepCounter_;
      return false;
    }
    journal_->SetResuming(false);
    return true;
  }
  journal_->SetAction(stepCounter_);
  journal_->SetFile(path);
  ++stepCounter_;
  if (!journal_->Save()) {
    TWK_LOG(Warning, kUnit) << "Failed to save the patch journal before step " << path;
  }
  return true;
}

// Once every deletion and creation is done, the journal is told so (action past the last step,
// no file): a run stopped during the moves then skips them all when it resumes. Without this it
// would redo the last step, and a deletion redone after the staged file of the same path (or a
// file in a directory of the same path) was moved in would destroy the new file.
void PatchApplier::MarkStepsDone() {
  if (journal_->IsResuming()) return;
  journal_->SetAction(stepCounter_);
  journal_->SetFile(std::string());
  if (!journal_->Save()) {
    throw Exception("Failed to save the patch journal " + journal_->GetJournalPath(), ErrorKind::OperationFailed);
  }
}

void PatchApplier::ApplyPatch() {
  TWK_LOG(Trace, kUnit) << "ApplyPatch Start";
  CheckPaths();
  if (journal_ == nullptr) throw Exception("No patch journal set.");
  FileSystem& fs = *GetPlatform().files;
  std::string path;

  // Each step below is idempotent: a file or directory already gone counts as deleted, a
  // directory already there as created, so redoing the step that was under way is harmless. A
  // step whose effect is not there afterwards stops the patch with the journal naming it, rather
  // than recording the new version over a stale installation.
  while (description_->NextDeletedFile(&path)) {
    if (JournalStep(path)) {
      const std::string target = JoinPath(installDir_, path);
      if (!fs.RemoveFile(target) && fs.PathExists(target)) {
        throw Exception("Failed to delete file " + target, ErrorKind::OperationFailed);
      }
    }
    ++done_;
    ReportProgress(path);
  }
  while (description_->NextDeletedDirectory(&path)) {
    if (JournalStep(path)) {
      const std::string target = JoinPath(installDir_, path);
      if (!DeleteDirectory(target, true)) {
        throw Exception("Failed to delete directory " + target, ErrorKind::OperationFailed);
      }
    }
    ++done_;
    ReportProgress(path);
  }
  while (description_->NextNewDirectory(&path)) {
    if (JournalStep(path)) {
      const std::string target = JoinPath(installDir_, path);
      if (!fs.MakeDirectories(target)) {
        throw Exception("Failed to create directory " + target, ErrorKind::OperationFailed);
      }
    }
    ++done_;
    ReportProgress(path);
  }
  MarkStepsDone();

  // The moves are not journaled: a moved file has left the staging tree, so a repeated
  // ApplyPatch moves only what is left. Only the staging prefix is replaced, so a staging folder
  // name that recurs further down the path stays as it is.
  const std::string prefix = JoinPath(stagingDir_, std::string());
  for (const std::string& file : ListFilesRecursive(stagingDir_)) {
    MoveFileWithRetry(file, JoinPath(installDir_, file.substr(prefix.size())), moveRetryPrompt_);
  }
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

void PatchApplier::MoveFileWithRetry(const std::string& source, const std::string& target, IMoveRetryPrompt* prompt) {
  while (!MoveOrCopyFile(source, target)) {
    if (prompt == nullptr || !prompt->AskRetryMove(source, target)) {
      throw Exception("Failed to move file from " + source + " to " + target, ErrorKind::OperationFailed);
    }
  }
}

}  // namespace twk
