#include <atomic>
#include <cstdio>
#include <sstream>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Text.h"
#include "download/ReleaseSignature.h"
#include "io/FileMove.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/CompleteBuild.h"
#include "patch/InstallationCheck.h"
#include "patch/ManifestFile.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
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
// The files of earlier versions that a build removes, one a line, kept for a run that resumes it.
constexpr const char* kObsoleteListName = "obsolete.txt";

// The PatcherVersion of a record as a float, read the way a stream reads it; text that does not
// convert counts as 1.
// The obsolete files a build's transaction removes, as its working folder keeps them: the paths
// that are confined to the installation.
std::vector<std::string> ReadObsoleteList(FileSystem& files, const std::string& workFolder) {
  std::vector<std::string> paths;
  std::string list;
  if (!ReadWholeFile(files, JoinPath(workFolder, kObsoleteListName), &list)) return paths;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    const std::string path = list.substr(at, end - at);
    if (!path.empty() && IsConfinedEntryPath(path)) paths.push_back(path);
    at = end + 1;
  }
  return paths;
}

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
    record.Read(files_, registry.InstallFolder());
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

Updater::WorkFolders Updater::WorkFoldersOf(const std::string& folder) const {
  WorkFolders folders;
  folders.work = JoinPath(folder, configuration.PatchInstallPath());
  folders.staging = JoinPath(folders.work, configuration.PatchedFilesPath());
  return folders;
}

void Updater::Update() {
  updateApplied = false;
  repaired_ = false;
  // The descriptions a plan fetched into the temporary folder go when the run is done with them.
  struct RemovePlanFiles {
    Updater& updater;
    ~RemovePlanFiles() {
      FileSystem& files = updater.files_;
      for (const std::string& path : updater.planFiles_) {
        files.RemoveFile(path);
        files.RemoveFile(path + kSignatureSuffix);
      }
      updater.planFiles_.clear();
    }
  } removePlanFiles{*this};
  for (;;) {
    patches_.clear();
    build_.reset();
    knownReleaseFiles_.clear();

    if (!registry.IsInstalled()) throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
    CheckLatestVersion();
    gui.SetStatusText(GetText("INSTALLER_CHECKING_INSTALLATION"));
    installDir = registry.InstallFolder();
    TakeInstallationView();
    try {
      installationData.Read(files_, installDir);
    } catch (const Exception& error) {
      TWK_LOG(Error, kUnit) << error.Describe();
      throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation, error.Cause());
    }
    CheckInstallerVersion();
    CheckNoGoingBack();
    index_.Load(files_, installDir);
    patchJournal.SetFolder(installDir);
    PatchTransaction transaction(files_, installationData, patchJournal);

    PatchTransaction::Recovery recovery = transaction.Recover(
        installDir, configuration.PatchInfoFilename(), [this](const PatchTarget& target) { CompletePatch(target, true); });
    if (recovery.kind == PatchTransaction::Recovery::Kind::Resume) {
      ResumePatch(recovery.target, transaction);
      updateApplied = true;
      // The finished patch may not have reached the latest version: check again.
      continue;
    }

    UpdateSituation situation;
    situation.installDir = installDir;
    situation.recordedVersion = installationData.currentVersion;
    situation.reinstall = recovery.kind == PatchTransaction::Recovery::Kind::Reinstall;
    situation.latestVersion = latestVersion;
    situation.workFolderName = configuration.PatchInstallPath();
    situation.stagingFolderName = configuration.PatchedFilesPath();
    const UpdatePlan plan = PlanUpdate(
        situation, [this](const std::string& version) { return LookUpPatch(version); }, [this] { return LookUpBuild(); });
    switch (plan.kind) {
      case UpdatePlan::Kind::NothingToDo:
        // What an earlier run left in the working folder (a clean-up that failed once the new
        // version was recorded) serves nothing now.
        if (files_.IsDirectory(plan.workDir)) CleanPatchFolders({plan.workDir, plan.stagingDir});
        if (InstalledFilesDamaged()) {
          RepairInstallation(transaction);
          updateApplied = true;
        }
        return;
      case UpdatePlan::Kind::Chain:
        TWK_LOG(Info, kUnit) << "Updating from " << plan.installedVersion << " to " << plan.targetVersion << " with "
                             << plan.chain.size() << (plan.chain.size() == 1 ? " patch" : " patches") << " ("
                             << plan.bytes << " bytes)";
        ConfirmPlan(plan);
        for (size_t link = 0; link < plan.chain.size(); ++link) RunLink(plan, link, transaction);
        break;
      case UpdatePlan::Kind::Build:
        TWK_LOG(Info, kUnit) << "Bringing the installation to the complete build of " << plan.targetVersion << ": "
                             << plan.reason;
        ConfirmPlan(plan);
        RunBuild(plan, transaction);
        break;
    }
    updateApplied = true;
    return;
  }
}

void Updater::CheckNoGoingBack() {
  if (!verifyReleases_) return;
  std::string floor = installationData.newestAcceptedVersion;
  const std::string& recorded = installationData.currentVersion;
  if (!PatchTransaction::IsMarked(installationData) && NeedsUpdate(floor, recorded)) floor = recorded;
  // A signed but old latest-version file (a replay, a stale mirror) must not take the game back,
  // whatever state the installation is in.
  if (!floor.empty() && NeedsUpdate(latestVersion, floor)) {
    throw Exception("The published version " + latestVersion + " is older than the version " + floor +
                        " this installation has already accepted; the updater does not go back to an older release.",
                    ErrorKind::ReleaseNotVerified);
  }
  if (NeedsUpdate(installationData.newestAcceptedVersion, latestVersion)) {
    installationData.newestAcceptedVersion = latestVersion;
    if (!installationData.Write(files_)) {
      throw SystemFailure("Failed to write InstallationData file. " + ShownPath(installationData.FilePath()),
                          ErrorKind::OperationFailed);
    }
  }
}

std::optional<PublishedPatch> Updater::LookUpPatch(const std::string& version) {
  const auto known = patches_.find(version);
  if (known != patches_.end()) return known->second;
  std::optional<PublishedPatch>& found = patches_[version];
  PublishedPatch patch;
  patch.version = version;
  patch.address = PatchAddress(version);
  patch.descriptionPath = PlanFilePath(PatchManifest::kPatchKind, version);
  PatchInfoFile description;
  try {
    FetchDescription(patch.address, patch.descriptionPath, version, PatchManifest::kPatchKind, description);
  } catch (const Exception& error) {
    if (error.Kind() != ErrorKind::PatchInfoDownloadFailed) throw;
    TWK_LOG(Info, kUnit) << "No patch to " << version << " is published at " << patch.address;
    return found;
  }
  const PatchManifest& manifest = description.Manifest();
  patch.baseVersion = manifest.baseVersion;
  patch.bytes = files_.FileSize(patch.descriptionPath).value_or(0);
  for (const auto& [name, identity] : manifest.archives) patch.bytes += identity.size;
  for (const auto* list : {&description.DiffFiles(), &description.NewFiles()}) {
    for (const PatchInfoFileEntry& entry : *list) {
      const FileIdentity* identity = manifest.FindFile(entry.path);
      patch.touched[entry.path] = identity != nullptr ? identity->size : 0;
    }
  }
  for (const auto& [path, identity] : manifest.files) patch.treeBytes += identity.size;
  const std::set<std::string> files = ReleaseFiles(description);
  knownReleaseFiles_.insert(files.begin(), files.end());
  found = patch;
  return found;
}

const PublishedBuild* Updater::LookUpBuild() {
  if (build_) return *build_ ? &**build_ : nullptr;
  build_.emplace();
  PublishedBuild build;
  build.address = BuildAddress(latestVersion);
  build.descriptionPath = PlanFilePath(PatchManifest::kBuildKind, latestVersion);
  auto description = std::make_shared<PatchInfoFile>();
  try {
    FetchDescription(build.address, build.descriptionPath, latestVersion, PatchManifest::kBuildKind, *description);
  } catch (const Exception& error) {
    if (error.Kind() != ErrorKind::PatchInfoDownloadFailed) throw;
    TWK_LOG(Info, kUnit) << "No complete build of " << latestVersion << " is published at " << build.address;
    return nullptr;
  }
  build.descriptionBytes = files_.FileSize(build.descriptionPath).value_or(0);
  build.totalBytes = build.descriptionBytes;
  for (const auto& [name, identity] : description->Manifest().archives) build.totalBytes += identity.size;
  build.bytesFor = [description](const std::set<std::string>& files) {
    std::set<std::string> archives;
    for (const PatchInfoFileEntry& entry : description->NewFiles()) {
      if (files.count(entry.path) != 0) archives.insert(entry.archive);
    }
    int64_t bytes = 0;
    for (const std::string& name : archives) {
      const FileIdentity* identity = description->Manifest().FindArchive(name);
      bytes += identity != nullptr ? identity->size : 0;
    }
    return bytes;
  };
  const std::set<std::string> files = ReleaseFiles(*description);
  knownReleaseFiles_.insert(files.begin(), files.end());
  build_->emplace(std::move(build));
  return &**build_;
}

void Updater::TakeInstallationView() {
  if (!installDir.empty() && files_.Folder() == installDir) return;
  try {
    files_.Open(installDir);
  } catch (const Exception& error) {
    TWK_LOG(Error, kUnit) << error.Message();
    throw Exception("Corrupt installation.", ErrorKind::CorruptInstallation);
  }
}

void Updater::ConfirmPlan(const UpdatePlan& plan) {
  if (plan.installedVersion.empty()) {
    // A reinstall finishes what an earlier run began: the player agreed then.
    gui.SetStatusText(GetText("INSTALLER_REINSTALLING_STATUS"));
    return;
  }
  gui.WaitWhileConfirmationOpen();
  if (gui.WasCancelledByUser()) throw Exception("User declined update.", ErrorKind::Aborted);
  const std::u16string question =
      GetText("INSTALLER_PATCH_CURRENT_VERSION") + u" " + Widen(plan.installedVersion) + u"\n" +
      GetText("INSTALLER_PATCH_LATEST_VERSION") + u" " + Widen(plan.targetVersion) + u"\n\n" +
      GetText("INSTALLER_PATCH_NEED_LATEST_VERSION") + u"\n" + GetText("INSTALLER_PATCH_CONFIRM_UPADATE") + u"\n";
  if (!gui.AskYesNo(question)) throw Exception("User declined update.", ErrorKind::Aborted);
  int exitCode = -1;
  if (!CheckRights(false, &exitCode, true)) throw Exception("User is not Administrator.", ErrorKind::Aborted);
  gui.SetStatusText(GetText("INSTALLER_PATCHING_AND_DOWNLOADING_STATUS"));
}

void Updater::PrepareWorkFolders(const WorkFolders& folders) {
  if (std::optional<PathRefusal> refusal = WorkFolderRefusal(folders)) throw Exception(DescribeRefusal(*refusal));
  CleanPatchFolders(folders, true);
  FileSystem& files = files_;
  // A folder the installation does not let this user write stops here, before anything is
  // fetched, with the folder named: not later as a file that could not be downloaded.
  for (const std::string& folder : {folders.work, folders.staging}) {
    if (!files.MakeDirectories(folder)) {
      throw Exception("Cannot create the working folder " + ShownPath(folder) + " in the installation.",
                      ErrorKind::OperationFailed);
    }
  }
  unfinished_ = folders;
}

std::string Updater::TakeDescription(const std::string& fetched, const WorkFolders& folders) {
  // The description is kept beside the patch's files for a run that resumes it; the temporary
  // folder may lie on another file system than the installation.
  const std::string path = JoinPath(folders.work, configuration.PatchInfoFilename());
  MoveFileAcrossVolumes(fetched, path);
  if (verifyReleases_) MoveFileAcrossVolumes(fetched + kSignatureSuffix, path + kSignatureSuffix);
  unfinishedDescription_ = path;
  // Checked again where it now lies, and parsed from the bytes checked.
  patchInfo.LoadText(VerifiedDescription(path, "", "the patch description"), PatchInfoPaths::Confined, path);
  return path;
}

PatchTarget Updater::BeginWork(const UpdatePlan& plan, const std::string& fetchedDescription, const std::string& address,
                               const std::string& version) {
  TWK_LOG(Info, kUnit) << "Patch URL: " << address;
  const WorkFolders folders{plan.workDir, plan.stagingDir};
  PrepareWorkFolders(folders);
  PatchTarget target;
  target.installDir = installDir;
  target.workDir = folders.work;
  target.stagingDir = folders.staging;
  target.descriptionPath = TakeDescription(fetchedDescription, folders);
  target.address = address;
  target.version = version;
  return target;
}

void Updater::CommitWork(PatchTransaction& transaction, const PatchTarget* begin,
                         const std::optional<PatchManifest>& full) {
  patchApplier.SetFullManifest(full ? &*full : nullptr);
  if (begin != nullptr) {
    transaction.Begin(*begin);
    unfinished_.reset();
  }
  transaction.Commit(patchApplier, [this](const PatchTarget& done) { CompletePatch(done, false); });
  if (full) KeepIndex(*full);
  patchApplier.SetReleaseFiles(nullptr);
  patchApplier.SetRepairSource(nullptr);
  patchApplier.SetFullManifest(nullptr);
}

void Updater::RunLink(const UpdatePlan& plan, size_t link, PatchTransaction& transaction) {
  const PublishedPatch& patch = plan.chain[link];
  const bool last = link + 1 == plan.chain.size();
  const PatchTarget target = BeginWork(plan, patch.descriptionPath, patch.address, patch.version);
  const WorkFolders folders{target.workDir, target.stagingDir};
  // Only the build of the latest version is published for sure: a file the patches before the
  // last cannot rebuild is left as it is, and the check after the last one repairs it from there.
  CompleteBuild build = RepairSource(plan.targetVersion, folders);
  if (const PublishedBuild* fetched = build_ && *build_ ? &**build_ : nullptr) build.UseDescription(fetched->descriptionPath);
  const std::set<std::string> releaseFiles = ReleaseFiles(patchInfo);
  DownloadPatchFiles(patch.address, folders, last ? &build : nullptr);
  patchApplier.SetReleaseFiles(&releaseFiles);
  // Only after the last patch is the tree checked, against the full manifest of the latest.
  const std::optional<PatchManifest> full = last ? FullManifest(patch.address, folders) : std::nullopt;
  CommitWork(transaction, &target, full);
}

void Updater::RunBuild(const UpdatePlan& plan, PatchTransaction& transaction) {
  const PublishedBuild& published = *plan.build;
  const PatchTarget target = BeginWork(plan, published.descriptionPath, published.address, plan.targetVersion);
  const WorkFolders folders{target.workDir, target.stagingDir};
  // What earlier versions had and this one does not is removed in the transaction; the list
  // stays in the working folder for a run that resumes it.
  const std::vector<std::string> obsolete = ObsoleteFiles(patchInfo.Manifest());
  std::string list;
  for (const std::string& path : obsolete) list += path + "\n";
  const std::string listPath = JoinPath(folders.work, kObsoleteListName);
  if (!WriteFileAtomically(files_, listPath, list)) {
    throw Exception("Failed to write " + ShownPath(listPath), ErrorKind::OperationFailed);
  }
  installationData.SetPatcherVersion(static_cast<float>(InstallationData::kInstallerVersion));
  if (!installationData.Write(files_)) {
    throw SystemFailure("Failed to write the installation record " + ShownPath(installationData.FilePath()),
                        ErrorKind::OperationFailed);
  }
  CompleteBuild build = RepairSource(plan.targetVersion, folders);
  build.UseDescription(target.descriptionPath);
  const std::set<std::string> releaseFiles = ReleaseFiles(patchInfo);
  // Nothing is staged: the check after the (empty) moves takes every file that differs from the
  // build, and a resumed run reads the same description and list and repairs what still differs.
  InitApplier(folders, false);
  patchApplier.SetRepairSource(&build);
  patchApplier.SetReleaseFiles(&releaseFiles);
  patchApplier.SetObsoleteFiles(obsolete);
  CommitWork(transaction, &target, patchInfo.Manifest());
}

void Updater::ResumePatch(const PatchTarget& target, PatchTransaction& transaction) {
  gui.SetStatusText(GetText("INSTALLER_PATCHING_AND_DOWNLOADING_STATUS"));
  TWK_LOG(Info, kUnit) << "Patch URL: " << target.address;
  // The description was verified when it arrived; the working folder may have changed since.
  // One that no longer verifies, or names another release than the journal, is not resumed from:
  // the verified build repairs instead.
  const WorkFolders folders{target.workDir, target.stagingDir};
  try {
    patchInfo.LoadText(VerifiedDescription(target.descriptionPath, "", "the description of the interrupted patch"),
                       PatchInfoPaths::Confined, target.descriptionPath);
    const PatchManifest& manifest = patchInfo.Manifest();
    const char* kind = manifest.kind == PatchManifest::kBuildKind ? PatchManifest::kBuildKind : PatchManifest::kPatchKind;
    const std::string problem = StatedReleaseProblem(manifest, target.version, kind, verifyReleases_);
    if (!problem.empty()) throw Exception("the description of the interrupted patch is refused: " + problem);
  } catch (const Exception& error) {
    if (error.Kind() == ErrorKind::Aborted) throw;
    TWK_LOG(Warning, kUnit) << "Interrupted patch cannot be resumed: " << error.Message();
    transaction.Abandon();
    installationData.currentVersion = PatchTransaction::kMarkedVersion;
    UpdateSituation situation;
    situation.installDir = installDir;
    situation.reinstall = true;
    situation.latestVersion = latestVersion;
    situation.workFolderName = configuration.PatchInstallPath();
    situation.stagingFolderName = configuration.PatchedFilesPath();
    const UpdatePlan plan = PlanUpdate(
        situation, [this](const std::string& version) { return LookUpPatch(version); }, [this] { return LookUpBuild(); });
    ConfirmPlan(plan);
    RunBuild(plan, transaction);
    return;
  }
  const bool build = patchInfo.Manifest().kind == PatchManifest::kBuildKind;
  CompleteBuild source = RepairSource(target.version, folders);
  if (build) source.UseDescription(target.descriptionPath);
  const std::vector<std::string> obsolete = build ? ReadObsoleteList(files_, folders.work) : std::vector<std::string>();
  const std::set<std::string> releaseFiles = ReleaseFiles(patchInfo);
  InitApplier(folders, false);
  // A patch before the last of a chain has no build of its own version to repair from.
  const bool repairable = build || target.version == latestVersion;
  patchApplier.SetRepairSource(repairable ? &source : nullptr);
  patchApplier.SetReleaseFiles(&releaseFiles);
  patchApplier.SetObsoleteFiles(obsolete);
  const std::optional<PatchManifest> full =
      repairable && !build ? FullManifest(target.address, folders) : std::optional<PatchManifest>(patchInfo.Manifest());
  CommitWork(transaction, nullptr, full);
}

CompleteBuild Updater::RepairSource(const std::string& version, const WorkFolders& folders) {
  const std::string address = BuildAddress(version);
  CompleteBuild build(
      files_, platform_.http, address, JoinPath(folders.work, kBuildFolderName), &cancel_,
      [this, address](const std::string& path) {
        return VerifiedDescription(path, AddressJoin(address, configuration.PatchInfoFilename()),
                                   "the description of the complete build");
      },
      version, verifyReleases_);
  build.SetRetryListener(RetryReporter());
  return build;
}

std::set<std::string> Updater::ReleaseFiles(const PatchInfoFile& description) {
  std::set<std::string> files = knownReleaseFiles_;
  const auto add = [&files](const std::string& path) { files.insert(FoldedEntryPath(path)); };
  for (const auto& [path, identity] : description.Manifest().files) add(path);
  for (const auto* list : {&description.DiffFiles(), &description.NewFiles()}) {
    for (const PatchInfoFileEntry& entry : *list) add(entry.path);
  }
  for (const std::string& path : description.DeletedFiles()) add(path);
  if (!installDir.empty()) {
    for (const std::string& path : Uninstaller::InstalledFiles(files_, installDir)) add(path);
  }
  return files;
}

std::vector<std::string> Updater::ObsoleteFiles(const PatchManifest& manifest) {
  // The installed version's own tree, when a description of it is published, names what the
  // installer put there beyond what the uninstall record lists.
  const std::string& installed = installationData.currentVersion;
  if (!installed.empty() && !PatchTransaction::IsMarked(installationData) && installed != latestVersion &&
      !LookUpPatch(installed)) {
    PatchInfoFile description;
    try {
      FetchDescription(BuildAddress(installed), PlanFilePath(PatchManifest::kBuildKind, installed), installed,
                       PatchManifest::kBuildKind, description);
      const std::set<std::string> files = ReleaseFiles(description);
      knownReleaseFiles_.insert(files.begin(), files.end());
    } catch (const Exception& error) {
      if (error.Kind() != ErrorKind::PatchInfoDownloadFailed) throw;
      TWK_LOG(Info, kUnit) << "Neither a patch to nor a build of the installed version " << installed
                           << " is published: only the uninstall record names its files";
    }
  }
  std::set<std::string> wanted;
  for (const auto& [path, identity] : manifest.files) wanted.insert(FoldedEntryPath(path));
  std::set<std::string> candidates = knownReleaseFiles_;
  for (const std::string& path : Uninstaller::InstalledFiles(files_, installDir)) candidates.insert(FoldedEntryPath(path));
  FileSystem& files = files_;
  std::vector<std::string> obsolete;
  for (const std::string& path : candidates) {
    if (wanted.count(path) != 0 || !IsConfinedEntryPath(path)) continue;
    const std::string installedPath = JoinPath(installDir, path);
    if (files.PathExists(installedPath) && !files.IsDirectory(installedPath)) obsolete.push_back(path);
  }
  return obsolete;
}

bool Updater::InstalledFilesDamaged() {
  gui.SetStatusText(GetText("INSTALLER_CHECKING_INSTALLATION"));
  const std::string version = installationData.currentVersion;
  const bool known = !installationData.filesToRepair.empty();
  const auto progressOf = [this](int64_t total) {
    return [this, total, done = int64_t{0}](int64_t bytes) mutable {
      if (IsCancelled()) throw Exception("User cancelled the installation check.", ErrorKind::Aborted);
      done += bytes;
      if (total > 0) gui.SetProgressTotal(static_cast<int32_t>(done * 1000 / total));
    };
  };
  bool differs = false;
  if (!arguments.verify && !known && index_.complete && index_.version == version) {
    // What the last check verified stands for the manifest: only a file whose stamp changed is read,
    // and nothing is fetched unless one differs.
    const PatchManifest verified = index_.AsManifest();
    InstallationCheckOptions options;
    options.hashes = true;
    options.index = &index_;
    InstallationIndex fresh;
    options.verified = &fresh;
    int64_t hashed = 0;
    options.hashed = &hashed;
    options.progress = progressOf(0);
    const std::vector<InstallationDifference> damage =
        CheckInstallation(files_, installDir, verified, options);
    TWK_LOG(Info, kUnit) << "Checked " << verified.files.size() << " files against what was verified before: "
                         << hashed << " read and hashed, the others unchanged; " << damage.size() << " differ";
    if (damage.empty()) {
      // Written again when a file was read: a file read because its stamp was too new to trust is
      // trusted from the new index on.
      if (hashed > 0 || fresh.files != index_.files) {
        fresh.version = version;
        fresh.complete = true;
        index_ = fresh;
        index_.Save(files_, installDir);
      }
      return false;
    }
    for (const InstallationDifference& difference : damage) TWK_LOG(Warning, kUnit) << DescribeDifference(difference);
    differs = true;
  }
  // The build of the installed version states what every file must be; without one (none
  // published, or published without a manifest) there is nothing to check against.
  PatchInfoFile description;
  const std::string path = PlanFilePath(PatchManifest::kBuildKind, version);
  try {
    FetchDescription(BuildAddress(version), path, version, PatchManifest::kBuildKind, description);
  } catch (const Exception& error) {
    if (error.Kind() != ErrorKind::PatchInfoDownloadFailed) throw;
    TWK_LOG(Info, kUnit) << "The installation is not checked: no complete build of " << version << " ("
                         << error.Message() << ")";
    if (known) {
      TWK_LOG(Warning, kUnit) << "The installation is not exactly version " << version << ": "
                              << installationData.filesToRepair.size() << " files still differ";
      gui.ShowError(IncompleteText());
    }
    return false;
  }
  const PatchManifest& manifest = description.Manifest();
  if (!manifest.hasManifest) {
    TWK_LOG(Info, kUnit) << "The installation is not checked: the complete build of " << version
                         << " states no manifest";
    return false;
  }
  // Every file is read once: with -verify, for files an earlier run could not repair, for what the
  // index found different, and when there is no index yet (which the check then makes, so that
  // later starts look at metadata only).
  InstallationCheckOptions options;
  options.hashes = true;
  InstallationIndex fresh;
  options.verified = &fresh;
  options.progress = progressOf(ManifestBytes(manifest));
  const std::vector<InstallationDifference> damage =
      CheckInstallation(files_, installDir, manifest, options);
  TWK_LOG(Info, kUnit) << "Checked " << manifest.files.size() << " files with their SHA-256: " << damage.size()
                       << " differ" << (differs ? " (the installation index found a difference)" : "");
  if (damage.empty()) {
    if (known) {
      installationData.filesToRepair.clear();
      // Only a note for the next run: one that finds it stale checks the files again.
      if (!installationData.Write(files_)) TWK_LOG(Warning, kUnit) << "The files to repair stay noted in the record.";
    }
    fresh.version = version;
    fresh.complete = true;
    index_ = fresh;
    if (!index_.Save(files_, installDir)) TWK_LOG(Warning, kUnit) << "Failed to write the installation index in "
                                                                  << ShownPath(installDir);
    return false;
  }
  for (const InstallationDifference& difference : damage) TWK_LOG(Warning, kUnit) << DescribeDifference(difference);
  std::u16string text = GetText("INSTALLER_DAMAGED_FILES_FOUND");
  const size_t at = text.find(u"{COUNT}");
  if (at != std::u16string::npos) text.replace(at, 7, Widen(std::to_string(damage.size())));
  // The player sees which files: the first few of them.
  constexpr size_t kShown = 5;
  for (size_t i = 0; i < damage.size() && i < kShown; ++i) text += u"\n" + Widen(ShownPath(damage[i].path));
  if (damage.size() > kShown) text += u"\n…";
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
  const std::string version = installationData.currentVersion;
  UpdatePlan plan;
  plan.kind = UpdatePlan::Kind::Build;
  plan.installedVersion = version;
  plan.targetVersion = version;
  const WorkFolders folders = WorkFoldersOf(installDir);
  plan.workDir = folders.work;
  plan.stagingDir = folders.staging;
  PublishedBuild build;
  build.address = BuildAddress(version);
  build.descriptionPath = PlanFilePath(PatchManifest::kBuildKind, version);
  TWK_LOG(Info, kUnit) << "Repairing the installation from " << build.address;
  FetchDescription(build.address, build.descriptionPath, version, PatchManifest::kBuildKind, patchInfo);
  plan.build = build;
  RunBuild(plan, transaction);
  repaired_ = true;
}

std::optional<PatchManifest> Updater::FullManifest(const std::string& address, const WorkFolders& folders) {
  const PatchManifest& stated = patchInfo.Manifest();
  if (stated.hasManifest) return stated;
  if (!stated.treeDigest) return std::nullopt;
  PatchManifest full = stated;
  full.hasManifest = true;
  // The tree the patch starts from, as the last check verified it, with the patch's changes: no
  // fetch when it makes the stated digest.
  if (index_.complete && index_.version == stated.baseVersion) {
    if (std::optional<ManifestFiles> derived = DeriveManifest(index_.AsManifest().files, patchInfo)) {
      TWK_LOG(Info, kUnit) << "The tree of " << stated.version << " is the verified tree of " << stated.baseVersion
                           << " with the patch's changes";
      full.files = std::move(*derived);
      return full;
    }
  }
  const FileIdentity* identity = stated.FindArchive(kManifestArchiveName);
  if (identity == nullptr) {
    TWK_LOG(Warning, kUnit) << "The description states the digest of its tree but no " << kManifestArchiveName;
    return std::nullopt;
  }
  HttpDownloader fetch(files_, platform_.http);
  fetch.SetCancelToken(&cancel_);
  fetch.SetRetryListener(RetryReporter());
  DownloadJob job{AddressJoin(address, kManifestArchiveName), JoinPath(folders.work, kManifestArchiveName),
                  kDownloadPending};
  job.expectedSize = identity->size;
  job.expectedSha256 = identity->sha256;
  fetch.Start({job});
  fetch.WaitForWorker();
  if (IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
  if (!fetch.HasWorker() || fetch.Result(0) != kDownloadDone) {
    TWK_LOG(Warning, kUnit) << "The tree of " << stated.version << " cannot be checked: " << job.address
                            << " could not be fetched " << fetch.Refusal();
    return std::nullopt;
  }
  try {
    full.files = ReadManifestArchive(files_, job.destination, stated, folders.work, &cancel_);
  } catch (const Exception& error) {
    if (error.Kind() == ErrorKind::Aborted) throw;
    TWK_LOG(Warning, kUnit) << "The tree of " << stated.version << " cannot be checked: " << error.Message();
    return std::nullopt;
  }
  return full;
}

void Updater::KeepIndex(const PatchManifest& manifest) {
  if (!patchApplier.Checked()) return;
  index_ = patchApplier.Verified();
  index_.version = installationData.currentVersion;
  index_.complete = index_.files.size() == manifest.files.size();
  if (!index_.Save(files_, installDir)) TWK_LOG(Warning, kUnit) << "Failed to write the installation index in "
                                                                << ShownPath(installDir);
}

std::u16string Updater::IncompleteText() const {
  const std::vector<std::string>& files = installationData.filesToRepair;
  std::u16string text = GetText("INSTALLER_UPDATE_INCOMPLETE");
  for (const auto& [key, value] : {std::pair<std::u16string, std::string>{u"{VERSION}", installationData.currentVersion},
                                   {u"{COUNT}", std::to_string(files.size())}}) {
    const size_t at = text.find(key);
    if (at != std::u16string::npos) text.replace(at, key.size(), Widen(value));
  }
  constexpr size_t kShown = 5;
  for (size_t i = 0; i < files.size() && i < kShown; ++i) text += u"\n" + Widen(ShownPath(files[i]));
  if (files.size() > kShown) text += u"\n…";
  return text + u"\n\n" + GetText("INSTALLER_UPDATE_INCOMPLETE_ADVICE");
}

void Updater::MoveFileAcrossVolumes(const std::string& from, const std::string& to) {
  // The temporary folder may lie on another file system than the installation; a plain rename
  // would fail there and leave the uninstall record without the build's files.
  if (!MoveOrCopyFile(files_, from, to)) TWK_LOG(Error, kUnit) << "Failed to move " << ShownPath(from) << " to "
                                                               << ShownPath(to);
}

void Updater::InitApplier(const WorkFolders& folders, bool withDownloader) {
  patchApplier.Init(patchInfo, &patchJournal, installDir, folders.staging, folders.work, this,
                    withDownloader ? &downloader : nullptr);
  patchApplier.SetIndex(&index_);
  patchApplier.SetRequireManifest(verifyReleases_);
  // A file that can be neither rebuilt nor taken from the build is left as it is and reported,
  // rather than keeping the installation from ever reaching a newer version.
  patchApplier.SetDeferUnbuildable(true);
  patchApplier.SetRepairSource(nullptr);
}

void Updater::DownloadPatchFiles(const std::string& address, const WorkFolders& folders, CompleteBuild* repairSource) {
  const std::u16string message = GetText("INSTALLER_ERROR_NOT_ENOUGH_SPACE") + u"\n%d " +
                                 GetText("INSTALLER_REQUIRED_SPACE") + u"\n" + GetText("INSTALLER_ERROR_FREE_UP_SPACE") +
                                 u"\n";
  if (!HasEnoughSpace(installDir, message, false)) {
    throw Exception("Space check failed in stage one. Exiting.", ErrorKind::Aborted);
  }
  installationData.SetPatcherVersion(static_cast<float>(InstallationData::kInstallerVersion));
  if (!installationData.Write(files_)) {
    throw SystemFailure("Failed to write the installation record " + ShownPath(installationData.FilePath()),
                        ErrorKind::OperationFailed);
  }

  const std::vector<DownloadEntry> list = BuildDownloadList(address, folders);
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
  InitApplier(folders, true);
  patchApplier.SetRepairSource(repairSource);
  const size_t workers = g_preparationWorkers.load();
  SystemInfo* system = platform_.system;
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
  // The next patch of a chain downloads its own archives; this one's must be complete.
  downloader.WaitForWorker();
}

std::vector<Updater::DownloadEntry> Updater::BuildDownloadList(const std::string& address, const WorkFolders& folders) {
  std::vector<DownloadEntry> list;
  for (const std::string& name : patchInfo.ArchiveNames()) {
    DownloadEntry entry{AddressJoin(address, name), JoinPath(folders.work, name)};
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
  const std::optional<uint64_t> free = files_.FreeSpace(folder);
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
  // The description goes once the uninstall record holds its files: a repeat after that finds
  // no description and leaves the record as it is.
  FileSystem& files = files_;
  const WorkFolders folders{target.workDir, target.stagingDir};
  if (files.PathExists(target.descriptionPath)) {
    if (interrupted) patchInfo.Load(files_, target.descriptionPath);
    Uninstaller uninstaller(files_);
    uninstaller.RecordAppliedPatch(installDir, patchInfo, ReadObsoleteList(files_, folders.work));
    files.RemoveFile(target.descriptionPath);
  }
  CleanPatchFolders(folders);
  unfinishedDescription_.clear();
  AppendUpdateHistory(target.address);
}

void Updater::AppendUpdateHistory(const std::string& address) {
  const std::string path = JoinPath(installDir, kHistoryFile);
  FileOpenMode mode;
  mode.access = FileAccess::Write;
  mode.creation = FileCreation::OpenAlways;
  mode.followLinks = false;
  std::unique_ptr<File> file = files_.OpenFile(path, mode);
  if (!file) return;
  const LocalTime now = platform_.clock->Now();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%d-%d %d:%d:%d.%d ", now.year, now.month, now.day, now.hour, now.minute,
                now.second, now.millisecond);
  const std::string line = stamp + address + "\r\n";
  if (file->Seek(0, FileSeek::End) < 0) return;
  if (file->Write(line.data(), static_cast<int64_t>(line.size())) < 0 || !file->Sync()) {
    TWK_LOG(Warning, kUnit) << "Failed to write " << ShownPath(path);
  }
}

std::optional<PathRefusal> Updater::WorkFolderRefusal(const WorkFolders& folders) {
  // The working folder must be a real folder of the installation: in place of a link (to it or
  // on the way), the clean-up's patterns and the patch's files would reach the link's target.
  if (installDir.empty() || folders.work.empty()) return std::nullopt;
  return files_.Beneath(installDir)->RefusalOf(folders.work);
}

void Updater::CleanPatchFolders(const WorkFolders& folders, bool keepArchives) {
  // Before a patch of this run named its folder there is nothing of ours to clean, and the
  // patterns must never reach another folder.
  if (folders.work.empty()) return;
  if (std::optional<PathRefusal> refusal = WorkFolderRefusal(folders)) {
    TWK_LOG(Warning, kUnit) << "Not cleaning the working folder: " << DescribeRefusal(*refusal);
    return;
  }
  FileSystem& files = files_;
  DeleteDirectory(files_, folders.staging, true);
  DeleteDirectory(files_, JoinPath(folders.work, PatchApplier::kRepairFolderName), true);
  files.RemoveFile(JoinPath(folders.work, kObsoleteListName));
  files.RemoveFile(JoinPath(folders.work, kManifestArchiveName));
  files.RemoveFile(JoinPath(folders.work, kManifestEntryName));
  // Archives of an earlier, interrupted run may be kept, whole or in part, the complete build's
  // among them: the downloader reuses a whole one only when its size and SHA-256 are the ones the
  // new description states, resumes a partial one after hashing its bytes again, and replaces
  // either otherwise.
  const std::string buildFolder = JoinPath(folders.work, kBuildFolderName);
  if (keepArchives) {
    DeleteMatchingFiles(files_, "tmp_*.*", buildFolder);
    files.RemoveEmptyDirectory(buildFolder);
  } else {
    DeleteDirectory(files_, buildFolder, true);
  }
  const std::vector<const char*> patterns = keepArchives ? std::vector<const char*>{"diff*.*", "patchinfo*.*", "tmp_*.*"}
                                                         : std::vector<const char*>{"diff*.*", "patch*.*", "tmp_*.*"};
  for (const char* pattern : patterns) DeleteMatchingFiles(files_, pattern, folders.work);
  files.RemoveEmptyDirectory(folders.work);
}

}  // namespace twk
