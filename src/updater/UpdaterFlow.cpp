#include <cstdio>
#include <set>
#include <sstream>

#include "io/Exception.h"
#include "io/FileMove.h"
#include "io/Path.h"
#include "io/Text.h"
#include "log/Log.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "updater/Uninstaller.h"
#include "updater/Updater.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";
constexpr const char* kHistoryFile = "UpdateHistory.log";

// The PatcherVersion of a record as a float, read the way a stream reads it; text that does not
// convert counts as 1.
float ReadPatcherVersion(const std::string& text) {
  std::istringstream in(text);
  float value = 1;
  if (!(in >> value)) value = 1;
  return value;
}

}  // namespace

float Updater::ReadInstallerVersion() {
  InstallationData record;
  try {
    record.Read(registry.InstallFolder());
  } catch (const Exception&) {
    throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
  }
  return ReadPatcherVersion(record.patcherVersion);
}

void Updater::CheckInstallerVersion() {
  const float version = ReadInstallerVersion();
  if (version > InstallationData::kInstallerVersion) {
    throw Exception("The installed game has used a newer installer than the current, running one.",
                    ErrorKind::NewerInstaller);
  }
  if (version < InstallationData::kInstallerVersion) {
    throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
  }
}

void Updater::Update() {
  updateApplied = false;
  for (;;) {
    patchInfoPath.clear();
    patchUrl.clear();
    bool resuming = false;
    bool reinstall = false;

    if (!registry.IsInstalled()) throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
    CheckLatestVersion();
    gui.SetStatusText(GetText("INSTALLER_CHECKING_INSTALLATION"));
    installDir = registry.InstallFolder();
    try {
      installationData.Read(installDir);
    } catch (const Exception&) {
      throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
    }
    CheckInstallerVersion();

    const std::string local = installationData.currentVersion;
    patchJournal.SetFolder(installDir);

    if (local == "-1") {
      try {
        resuming = patchJournal.Recover();
      } catch (const Exception& error) {
        TWK_LOG(Warning, kUnit) << "Interrupted patch cannot be resumed: " << error.Message();
        resuming = false;
      }
      patchJournal.SetResuming(resuming);
      reinstall = !resuming;
    } else {
      if (local.empty()) throw Exception("Could not establish local version.", ErrorKind::LocalVersionUnknown);
      FinishInterruptedCommit(local);
      if (!NeedsUpdate(local, latestVersion)) return;
    }

    if (resuming) {
      patchWorkDir = patchJournal.GetPatchPath();
      patchedDir = patchJournal.GetPatchedFilesPath();
      patchUrl = patchJournal.GetPatchUri();
      latestVersion = patchJournal.GetVersion();
      gui.SetStatusText(GetText("INSTALLER_PATCHING_AND_DOWNLOADING_STATUS"));
    } else if (reinstall) {
      gui.SetStatusText(GetText("INSTALLER_REINSTALLING_STATUS"));
      patchUrl = BuildAddress(latestVersion);
      try {
        DownloadPatchInfo(patchUrl, "");
      } catch (const Exception& error) {
        if (error.Kind() == ErrorKind::PatchInfoDownloadFailed) {
          throw Exception("Could not find build.", ErrorKind::BuildNotFound);
        }
        throw;
      }
      patchWorkDir = JoinPath(installDir, configuration.PatchInstallPath());
      patchedDir = JoinPath(patchWorkDir, configuration.PatchedFilesPath());
      patchJournal.SetFolder(installDir);
      patchJournal.Remove();
      installationData.SetFolder(installDir);
    } else {
      patchUrl = PatchAddress(latestVersion);
      gui.WaitWhileConfirmationOpen();
      if (gui.WasCancelledByUser()) throw Exception("User declined update.", ErrorKind::Aborted);
      const std::u16string question = GetText("INSTALLER_PATCH_CURRENT_VERSION") + u" " + Widen(local) + u"\n" +
                                      GetText("INSTALLER_PATCH_LATEST_VERSION") + u" " + Widen(latestVersion) +
                                      u"\n\n" + GetText("INSTALLER_PATCH_NEED_LATEST_VERSION") + u"\n" +
                                      GetText("INSTALLER_PATCH_CONFIRM_UPADATE") + u"\n";
      if (!gui.AskYesNo(question)) throw Exception("User declined update.", ErrorKind::Aborted);
      int exitCode = -1;
      if (!CheckRights(false, &exitCode, true)) throw Exception("User is not Administrator.", ErrorKind::Aborted);
      patchWorkDir = JoinPath(installDir, configuration.PatchInstallPath());
      patchedDir = JoinPath(patchWorkDir, configuration.PatchedFilesPath());
      gui.SetStatusText(GetText("INSTALLER_PATCHING_AND_DOWNLOADING_STATUS"));
    }

    TWK_LOG(Info, kUnit) << "Patch URL: " << patchUrl;
    applierReady_ = false;
    if (resuming) {
      patchInfoPath = JoinPath(patchWorkDir, configuration.PatchInfoFilename());
      patchInfo.Load(patchInfoPath);
    } else {
      CleanPatchFolders();
      FileSystem& files = *GetPlatform().files;
      files.MakeDirectories(patchWorkDir);
      files.MakeDirectories(patchedDir);
      if (patchInfoPath.empty()) {
        DownloadPatchInfo(patchUrl, patchWorkDir);
      } else {
        const std::string moved = JoinPath(patchWorkDir, configuration.PatchInfoFilename());
        MoveFileAcrossVolumes(patchInfoPath, moved);
        patchInfoPath = moved;
      }
      DownloadPatchFiles();
    }
    CommitPatch(resuming);
    updateApplied = true;
    if (!resuming) return;
  }
}

void Updater::MoveFileAcrossVolumes(const std::string& from, const std::string& to) {
  // The temporary folder may lie on another file system than the installation; a plain rename
  // would fail there and leave the uninstall record without the build's files.
  if (!MoveOrCopyFile(from, to)) TWK_LOG(Error, kUnit) << "Failed to move " << from << " to " << to;
}

void Updater::InitApplier(bool withDownloader) {
  patchApplier.Init(&patchInfo, &patchJournal, installDir, patchedDir, patchWorkDir, this,
                    withDownloader ? &downloader : nullptr);
  applierReady_ = true;
}

void Updater::DownloadPatchFiles() {
  const std::u16string message = GetText("INSTALLER_ERROR_NOT_ENOUGH_SPACE") + u"\n%d " +
                                 GetText("INSTALLER_REQUIRED_SPACE") + u"\n" + GetText("INSTALLER_ERROR_FREE_UP_SPACE") +
                                 u"\n";
  if (!HasEnoughSpace(installDir, message, false)) {
    throw Exception("Space check failed in stage one. Exiting.", ErrorKind::Aborted);
  }
  installationData.SetPatcherVersion(static_cast<float>(InstallationData::kInstallerVersion));
  installationData.Write();

  const std::vector<DownloadEntry> list = BuildDownloadList();
  doneSteps.store(0);
  totalSteps.store(static_cast<int32_t>(list.size()));
  if (!list.empty()) {
    std::vector<DownloadJob> jobs;
    for (const DownloadEntry& entry : list) jobs.push_back({entry.address, entry.localPath, kDownloadPending});
    downloader.SetListener(this);
    downloader.Start(jobs);
  } else {
    gui.SetOverallProgress(1000);
  }
  InitApplier(true);
  patchApplier.PreparePatch();
}

std::vector<Updater::DownloadEntry> Updater::BuildDownloadList() {
  patchInfo.Rewind();
  std::set<std::string> archives;
  std::string path;
  std::string archive;
  while (patchInfo.NextDiffFile(&path, &archive)) archives.insert(archive);
  while (patchInfo.NextNewFile(&path, &archive)) archives.insert(archive);
  std::vector<DownloadEntry> list;
  for (const std::string& name : archives) {
    list.push_back({AddressJoin(patchUrl, name), JoinPath(patchWorkDir, name)});
  }
  return list;
}

bool Updater::HasEnoughSpace(const std::string& folder, const std::u16string& message, bool quiet) {
  const std::optional<uint64_t> free = GetPlatform().files->FreeSpace(folder);
  if (!free) {
    TWK_LOG(Error, kUnit) << "GetDiskFreeSpaceEx call failed.";
    return true;
  }
  const int64_t required = patchInfo.GetSpaceRequirement();
  if (required <= 0 || static_cast<uint64_t>(required) < *free) return true;
  if (!quiet && !message.empty()) {
    std::u16string text = message;
    const size_t at = text.find(u"%d");
    if (at != std::u16string::npos) text.replace(at, 2, Widen(std::to_string(required / 1000000)));
    gui.ShowError(text);
  }
  return false;
}

void Updater::CommitPatch(bool resuming) {
  if (!applierReady_) InitApplier(false);
  installationData.currentVersion = "-1";
  // The mark is what makes a stopped run resume instead of patching a half-new tree again; when
  // it cannot be written, nothing may be touched.
  if (!installationData.Write()) {
    throw Exception("Failed to write InstallationData file.", ErrorKind::OperationFailed);
  }
  patchJournal.SetPatchPath(patchWorkDir);
  patchJournal.SetPatchedFilesPath(patchedDir);
  patchJournal.SetPatchUri(patchUrl);
  patchJournal.SetVersion(latestVersion);
  if (!resuming) {
    patchJournal.SetAction(-1);
    patchJournal.SetFile("");
    if (!patchJournal.Save()) throw Exception("Failed to save PatchProgressFile file.", ErrorKind::OperationFailed);
  }
  patchApplier.ApplyPatch();
  installationData.currentVersion = latestVersion;
  installationData.Write();
  CompletePatch();
}

void Updater::CompletePatch() {
  // The journal goes last: a run stopped on the way finds the new version with a journal beside
  // it and does the rest again (FinishInterruptedCommit). Every step here may be repeated.
  if (GetPlatform().files->PathExists(patchInfoPath)) {
    Uninstaller uninstaller;
    uninstaller.RecordAppliedPatch(installDir, patchInfoPath);
    GetPlatform().files->RemoveFile(patchInfoPath);
  }
  CleanPatchFolders();
  AppendUpdateHistory(patchUrl);
  patchJournal.Remove();
}

void Updater::FinishInterruptedCommit(const std::string& local) {
  FileSystem& files = *GetPlatform().files;
  if (!files.PathExists(patchJournal.GetJournalPath()) && !files.PathExists(patchJournal.GetBackupPath())) return;
  bool loaded = false;
  try {
    loaded = patchJournal.Recover();
  } catch (const Exception& error) {
    TWK_LOG(Warning, kUnit) << "Discarding an unreadable journal: " << error.Message();
  }
  if (loaded && patchJournal.GetVersion() == local) {
    TWK_LOG(Info, kUnit) << "Finishing the patch to " << local << " that was stopped after it was applied.";
    patchWorkDir = patchJournal.GetPatchPath();
    patchedDir = patchJournal.GetPatchedFilesPath();
    patchUrl = patchJournal.GetPatchUri();
    patchInfoPath = JoinPath(patchWorkDir, configuration.PatchInfoFilename());
    CompletePatch();
    patchUrl.clear();
    patchInfoPath.clear();
    return;
  }
  patchJournal.Remove();
}

void Updater::AppendUpdateHistory(const std::string& address) {
  const std::string path = JoinPath(installDir, kHistoryFile);
  FileOpenMode mode;
  mode.access = FileAccess::Write;
  mode.creation = FileCreation::OpenAlways;
  mode.followLinks = false;
  std::unique_ptr<File> file = GetPlatform().files->OpenFile(path, mode);
  if (!file) return;
  const LocalTime now = GetPlatform().clock->Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%d-%d %d:%d:%d.%d ", now.year, now.month, now.day, now.hour, now.minute,
                now.second, now.millisecond);
  const std::string line = stamp + address + "\r\n";
  if (file->Seek(0, FileSeek::End) < 0) return;
  file->Write(line.data(), static_cast<int64_t>(line.size()));
}

void Updater::CleanPatchFolders() {
  // Before a patch of this run named its folder there is nothing of ours to clean, and the
  // patterns must never reach another folder.
  if (patchWorkDir.empty()) return;
  DeleteDirectory(patchedDir, true);
  for (const char* pattern : {"diff*.*", "patch*.*", "tmp_*.*"}) DeleteMatchingFiles(pattern, patchWorkDir);
  GetPlatform().files->RemoveEmptyDirectory(patchWorkDir);
}

}  // namespace twk
