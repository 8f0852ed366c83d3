#include <atomic>
#include <cstdio>
#include <sstream>

#include "io/Exception.h"
#include "io/FileMove.h"
#include "io/Path.h"
#include "io/Text.h"
#include "patch/CompleteBuild.h"
#include "patch/InstallationCheck.h"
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
// The folder of the working folder that receives what is fetched of the complete build.
constexpr const char* kBuildFolderName = "build";

// The PatcherVersion of a record as a float, read the way a stream reads it; text that does not
// convert counts as 1.
float ReadPatcherVersion(const std::string& text) {
  std::istringstream in(text);
  float value = 1;
  if (!(in >> value)) value = 1;
  return value;
}

// 0: the machine's bound.
std::atomic<size_t> g_preparationWorkers{0};

}  // namespace

void Updater::SetPreparationWorkers(size_t workers) { g_preparationWorkers.store(workers); }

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
  repaired_ = false;
  for (;;) {
    patchInfoPath.clear();
    patchUrl.clear();

    if (!registry.IsInstalled()) throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
    CheckLatestVersion();
    gui.SetStatusText(GetText("INSTALLER_CHECKING_INSTALLATION"));
    installDir = registry.InstallFolder();
    TakeInstallationView();
    try {
      installationData.Read(installDir);
    } catch (const Exception&) {
      throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
    }
    CheckInstallerVersion();
    patchJournal.SetFolder(installDir);
    PatchTransaction transaction(installationData, patchJournal);

    UpdateSituation situation;
    situation.installDir = installDir;
    situation.recordedVersion = installationData.currentVersion;
    if (situation.recordedVersion == "-1") {
      try {
        situation.journalRecovered = patchJournal.Recover();
      } catch (const Exception& error) {
        TWK_LOG(Warning, kUnit) << "Interrupted patch cannot be resumed: " << error.Message();
      }
      // The description was verified when it arrived; the working folder may have changed since.
      // One that no longer verifies is not resumed from: the verified build repairs instead.
      if (situation.journalRecovered) {
        try {
          VerifyReleaseFile(JoinPath(patchJournal.GetPatchPath(), configuration.PatchInfoFilename()), "",
                            "the description of the interrupted patch");
        } catch (const Exception& error) {
          TWK_LOG(Warning, kUnit) << "Interrupted patch cannot be resumed: " << error.Message();
          situation.journalRecovered = false;
        }
      }
      situation.journalWorkDir = patchJournal.GetPatchPath();
      situation.journalStagingDir = patchJournal.GetPatchedFilesPath();
      situation.journalAddress = patchJournal.GetPatchUri();
      situation.journalVersion = patchJournal.GetVersion();
    } else if (!situation.recordedVersion.empty()) {
      transaction.FinishInterrupted(installDir, configuration.PatchInfoFilename(),
                                    [this](const PatchTarget& target) { CompletePatch(target, true); });
      patchUrl.clear();
      patchInfoPath.clear();
      // A signed but old latest-version file (a replay, a stale mirror) must not take the game back.
      if (verifyReleases_ && NeedsUpdate(latestVersion, situation.recordedVersion)) {
        throw Exception("The published version " + latestVersion + " is older than the installed version " +
                            situation.recordedVersion + "; the updater does not go back to an older release.",
                        ErrorKind::ReleaseNotVerified);
      }
    }
    situation.latestVersion = latestVersion;
    situation.workFolderName = configuration.PatchInstallPath();
    situation.stagingFolderName = configuration.PatchedFilesPath();
    situation.patchAddress = PatchAddress(latestVersion);
    situation.buildAddress = BuildAddress(latestVersion);

    const UpdatePlan plan = PlanUpdate(situation);
    if (plan.kind == UpdatePlan::Kind::NothingToDo) {
      if (InstalledFilesDamaged()) {
        RepairInstallation(transaction);
        updateApplied = true;
      }
      return;
    }
    RunPlan(plan, transaction);
    updateApplied = true;
    // A finished interrupted patch may not have reached the latest version: check again.
    if (plan.kind != UpdatePlan::Kind::Resume) return;
  }
}

void Updater::TakeInstallationView() {
  if (installationView_ != nullptr && installationViewFolder_ == installDir) return;
  installationView_.reset();
  try {
    installationView_ = std::make_unique<ScopedInstallationView>(installDir);
  } catch (const Exception& error) {
    TWK_LOG(Error, kUnit) << error.Message();
    throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
  }
  installationViewFolder_ = installDir;
}

void Updater::RunPlan(const UpdatePlan& plan, PatchTransaction& transaction) {
  patchUrl = plan.address;
  patchWorkDir = plan.workDir;
  patchedDir = plan.stagingDir;
  latestVersion = plan.targetVersion;
  switch (plan.kind) {
    case UpdatePlan::Kind::Resume:
      gui.SetStatusText(GetText("INSTALLER_PATCHING_AND_DOWNLOADING_STATUS"));
      break;
    case UpdatePlan::Kind::Reinstall:
      gui.SetStatusText(GetText("INSTALLER_REINSTALLING_STATUS"));
      try {
        DownloadPatchInfo(patchUrl, "");
      } catch (const Exception& error) {
        if (error.Kind() == ErrorKind::PatchInfoDownloadFailed) {
          throw Exception("Could not find build.", ErrorKind::BuildNotFound);
        }
        throw;
      }
      patchJournal.SetFolder(installDir);
      patchJournal.Remove();
      installationData.SetFolder(installDir);
      break;
    case UpdatePlan::Kind::Patch: {
      gui.WaitWhileConfirmationOpen();
      if (gui.WasCancelledByUser()) throw Exception("User declined update.", ErrorKind::Aborted);
      const std::u16string question =
          GetText("INSTALLER_PATCH_CURRENT_VERSION") + u" " + Widen(installationData.currentVersion) + u"\n" +
          GetText("INSTALLER_PATCH_LATEST_VERSION") + u" " + Widen(latestVersion) + u"\n\n" +
          GetText("INSTALLER_PATCH_NEED_LATEST_VERSION") + u"\n" + GetText("INSTALLER_PATCH_CONFIRM_UPADATE") + u"\n";
      if (!gui.AskYesNo(question)) throw Exception("User declined update.", ErrorKind::Aborted);
      int exitCode = -1;
      if (!CheckRights(false, &exitCode, true)) throw Exception("User is not Administrator.", ErrorKind::Aborted);
      gui.SetStatusText(GetText("INSTALLER_PATCHING_AND_DOWNLOADING_STATUS"));
      break;
    }
    case UpdatePlan::Kind::NothingToDo:
      return;
  }

  TWK_LOG(Info, kUnit) << "Patch URL: " << patchUrl;
  if (std::optional<PathRefusal> refusal = WorkFolderRefusal()) throw Exception(DescribeRefusal(*refusal));
  // A changed file the installation does not hold as the patch expects is taken whole from the
  // complete build of the same version, and so is every file that differs from the manifest once
  // the patch is in place.
  CompleteBuild build = RepairSource(latestVersion);
  struct ClearRepairSource {
    PatchApplier& applier;
    ~ClearRepairSource() { applier.SetRepairSource(nullptr); }
  } clearRepairSource{patchApplier};
  PatchTarget target;
  target.installDir = installDir;
  target.workDir = patchWorkDir;
  target.stagingDir = patchedDir;
  target.descriptionPath = JoinPath(patchWorkDir, configuration.PatchInfoFilename());
  target.address = patchUrl;
  target.version = latestVersion;
  if (plan.kind == UpdatePlan::Kind::Resume) {
    patchInfoPath = target.descriptionPath;
    patchInfo.Load(patchInfoPath);
    transaction.Resume(target);
    InitApplier(false);
    patchApplier.SetRepairSource(&build);
  } else {
    CleanPatchFolders(true);
    FileSystem& files = *GetPlatform().files;
    files.MakeDirectories(patchWorkDir);
    files.MakeDirectories(patchedDir);
    if (patchInfoPath.empty()) {
      DownloadPatchInfo(patchUrl, patchWorkDir);
    } else {
      // The build's description, loaded from the temporary folder, is kept beside its files for a
      // run that resumes it.
      MoveFileAcrossVolumes(patchInfoPath, target.descriptionPath);
      if (verifyReleases_) MoveFileAcrossVolumes(patchInfoPath + kSignatureSuffix, target.descriptionPath + kSignatureSuffix);
      patchInfoPath = target.descriptionPath;
    }
    repairSource_ = &build;
    DownloadPatchFiles();
    repairSource_ = nullptr;
    transaction.Begin(target);
  }
  transaction.Commit(patchApplier, [this](const PatchTarget& done) { CompletePatch(done, false); });
}

CompleteBuild Updater::RepairSource(const std::string& version) {
  const std::string address = BuildAddress(version);
  return CompleteBuild(address, JoinPath(patchWorkDir, kBuildFolderName), &cancel_, [this, address](const std::string& path) {
    VerifyReleaseFile(path, AddressJoin(address, configuration.PatchInfoFilename()), "the description of the complete build");
  });
}

bool Updater::InstalledFilesDamaged() {
  gui.SetStatusText(GetText("INSTALLER_CHECKING_INSTALLATION"));
  const std::string version = installationData.currentVersion;
  // The build of the installed version states what every file must be; without one (none
  // published, or published without a manifest) there is nothing to check against.
  try {
    DownloadPatchInfo(BuildAddress(version), "");
  } catch (const Exception& error) {
    if (error.Kind() == ErrorKind::Aborted) throw;
    TWK_LOG(Info, kUnit) << "The installation is not checked: no complete build of " << version << " ("
                         << error.Message() << ")";
    return false;
  }
  GetPlatform().files->RemoveFile(patchInfoPath);
  patchInfoPath.clear();
  const PatchManifest& manifest = patchInfo.Manifest();
  if (!manifest.hasManifest) {
    TWK_LOG(Info, kUnit) << "The installation is not checked: the complete build of " << version
                         << " states no manifest";
    return false;
  }
  InstallationCheckOptions options;
  options.hashes = arguments.verify;
  const int64_t total = options.hashes ? ManifestBytes(manifest) : 0;
  int64_t done = 0;
  options.progress = [&](int64_t bytes) {
    if (IsCancelled()) throw Exception("User cancelled the installation check.", ErrorKind::Aborted);
    done += bytes;
    if (total > 0) gui.SetProgressTotal(static_cast<int32_t>(done * 1000 / total));
  };
  const std::vector<InstallationDifference> damage =
      CheckInstallation(*GetPlatform().files, installDir, manifest, options);
  TWK_LOG(Info, kUnit) << "Checked " << manifest.files.size() << " files" << (options.hashes ? " with their SHA-256" : "")
                       << ": " << damage.size() << " differ";
  if (damage.empty()) return false;
  for (const InstallationDifference& difference : damage) TWK_LOG(Warning, kUnit) << DescribeDifference(difference);
  std::u16string text = GetText("INSTALLER_DAMAGED_FILES_FOUND");
  const size_t at = text.find(u"{COUNT}");
  if (at != std::u16string::npos) text.replace(at, 7, Widen(std::to_string(damage.size())));
  gui.WaitWhileConfirmationOpen();
  if (gui.WasCancelledByUser()) throw Exception("User declined the repair.", ErrorKind::Aborted);
  if (!gui.AskYesNo(text + u"\n\n" + GetText("INSTALLER_REPAIR_CONFIRM"))) {
    TWK_LOG(Info, kUnit) << "The player declined the repair.";
    return false;
  }
  return true;
}

void Updater::RepairInstallation(PatchTransaction& transaction) {
  int exitCode = -1;
  if (!CheckRights(false, &exitCode, true)) throw Exception("User is not Administrator.", ErrorKind::Aborted);
  gui.SetStatusText(GetText("INSTALLER_REPAIRING_STATUS"));
  patchUrl = BuildAddress(installationData.currentVersion);
  latestVersion = installationData.currentVersion;
  patchWorkDir = JoinPath(installDir, configuration.PatchInstallPath());
  patchedDir = JoinPath(patchWorkDir, configuration.PatchedFilesPath());
  if (std::optional<PathRefusal> refusal = WorkFolderRefusal()) throw Exception(DescribeRefusal(*refusal));
  TWK_LOG(Info, kUnit) << "Repairing the installation from " << patchUrl;
  CleanPatchFolders(true);
  FileSystem& files = *GetPlatform().files;
  files.MakeDirectories(patchWorkDir);
  files.MakeDirectories(patchedDir);
  // The build's description is the transaction's: a resumed run reads it, creates the folders it
  // names that are missing and repairs what still differs from its manifest. Nothing is staged.
  DownloadPatchInfo(patchUrl, patchWorkDir);
  PatchTarget target;
  target.installDir = installDir;
  target.workDir = patchWorkDir;
  target.stagingDir = patchedDir;
  target.descriptionPath = patchInfoPath;
  target.address = patchUrl;
  target.version = latestVersion;
  CompleteBuild build = RepairSource(latestVersion);
  InitApplier(false);
  patchApplier.SetRepairSource(&build);
  struct ClearRepairSource {
    PatchApplier& applier;
    ~ClearRepairSource() { applier.SetRepairSource(nullptr); }
  } clearRepairSource{patchApplier};
  transaction.Begin(target);
  transaction.Commit(patchApplier, [this](const PatchTarget& done) { CompletePatch(done, false); });
  repaired_ = true;
}

void Updater::MoveFileAcrossVolumes(const std::string& from, const std::string& to) {
  // The temporary folder may lie on another file system than the installation; a plain rename
  // would fail there and leave the uninstall record without the build's files.
  if (!MoveOrCopyFile(from, to)) TWK_LOG(Error, kUnit) << "Failed to move " << from << " to " << to;
}

void Updater::InitApplier(bool withDownloader) {
  patchApplier.Init(patchInfo, &patchJournal, installDir, patchedDir, patchWorkDir, this,
                    withDownloader ? &downloader : nullptr);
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
    for (const DownloadEntry& entry : list) {
      DownloadJob job{entry.address, entry.localPath, kDownloadPending};
      job.expectedSize = entry.expectedSize;
      job.expectedSha256 = entry.expectedSha256;
      jobs.push_back(job);
    }
    downloader.SetListener(this);
    downloader.Start(jobs);
  } else {
    gui.SetOverallProgress(1000);
  }
  InitApplier(true);
  patchApplier.SetRequireManifest(verifyReleases_);
  patchApplier.SetRepairSource(repairSource_);
  const size_t workers = g_preparationWorkers.load();
  SystemInfo* system = GetPlatform().system;
  patchApplier.SetPreparationWorkers(
      workers > 0 ? workers : PatchApplier::PreparationWorkerBound(system != nullptr ? system->UsableProcessors() : 1));
  try {
    patchApplier.PreparePatch();
  } catch (const Exception& error) {
    // An archive that is not what the description states fails its download; say why.
    const std::string refusal = downloader.Refusal();
    if (!refusal.empty() && error.Kind() == ErrorKind::PatchDownloadFailed) {
      throw Exception(refusal, ErrorKind::ReleaseNotVerified);
    }
    throw;
  }
}

std::vector<Updater::DownloadEntry> Updater::BuildDownloadList() {
  std::vector<DownloadEntry> list;
  for (const std::string& name : patchInfo.ArchiveNames()) {
    DownloadEntry entry{AddressJoin(patchUrl, name), JoinPath(patchWorkDir, name)};
    // The description's size and SHA-256 of an archive are checked as it arrives; a verified
    // release must state them for every archive.
    if (const FileIdentity* identity = patchInfo.Manifest().FindArchive(name)) {
      entry.expectedSize = identity->size;
      entry.expectedSha256 = identity->sha256;
    } else if (verifyReleases_) {
      throw Exception("The description states no size and SHA-256 for the archive " + name +
                          ", so it cannot be verified.",
                      ErrorKind::ReleaseNotVerified);
    }
    list.push_back(entry);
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

void Updater::CompletePatch(const PatchTarget& target, bool interrupted) {
  patchWorkDir = target.workDir;
  patchedDir = target.stagingDir;
  patchUrl = target.address;
  patchInfoPath = target.descriptionPath;
  // The description goes once the uninstall record holds its files: a repeat after that finds
  // no description and leaves the record as it is.
  FileSystem& files = *GetPlatform().files;
  if (files.PathExists(patchInfoPath)) {
    if (interrupted) patchInfo.Load(patchInfoPath);
    Uninstaller uninstaller;
    uninstaller.RecordAppliedPatch(installDir, patchInfo);
    files.RemoveFile(patchInfoPath);
  }
  CleanPatchFolders();
  AppendUpdateHistory(patchUrl);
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
  if (file->Write(line.data(), static_cast<int64_t>(line.size())) < 0 || !file->Sync()) {
    TWK_LOG(Warning, kUnit) << "Failed to write " << path;
  }
}

std::optional<PathRefusal> Updater::WorkFolderRefusal() const {
  // The working folder must be a real folder of the installation: in place of a link (to it or
  // on the way), the clean-up's patterns and the patch's files would reach the link's target.
  if (installDir.empty() || patchWorkDir.empty()) return std::nullopt;
  return GetPlatform().files->Beneath(installDir)->RefusalOf(patchWorkDir);
}

void Updater::CleanPatchFolders(bool keepArchives) {
  // Before a patch of this run named its folder there is nothing of ours to clean, and the
  // patterns must never reach another folder.
  if (patchWorkDir.empty()) return;
  if (std::optional<PathRefusal> refusal = WorkFolderRefusal()) {
    TWK_LOG(Warning, kUnit) << "Not cleaning the working folder: " << DescribeRefusal(*refusal);
    return;
  }
  DeleteDirectory(patchedDir, true);
  DeleteDirectory(JoinPath(patchWorkDir, PatchApplier::kRepairFolderName), true);
  // Archives of an earlier, interrupted run may be kept, whole or in part, the complete build's
  // among them: the downloader reuses a whole one only when its size and SHA-256 are the ones the
  // new description states, resumes a partial one after hashing its bytes again, and replaces
  // either otherwise.
  const std::string buildFolder = JoinPath(patchWorkDir, kBuildFolderName);
  if (keepArchives) {
    DeleteMatchingFiles("tmp_*.*", buildFolder);
    GetPlatform().files->RemoveEmptyDirectory(buildFolder);
  } else {
    DeleteDirectory(buildFolder, true);
  }
  const std::vector<const char*> patterns = keepArchives ? std::vector<const char*>{"diff*.*", "patchinfo*.*", "tmp_*.*"}
                                                         : std::vector<const char*>{"diff*.*", "patch*.*", "tmp_*.*"};
  for (const char* pattern : patterns) DeleteMatchingFiles(pattern, patchWorkDir);
  GetPlatform().files->RemoveEmptyDirectory(patchWorkDir);
}

}  // namespace twk
