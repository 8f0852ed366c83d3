#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "data/Configuration.h"
#include "data/InstallationData.h"
#include "data/RegistryManager.h"
#include "download/HttpDownloader.h"
#include "download/ReleaseSignature.h"
#include "io/CancelToken.h"
#include "io/ICancelable.h"
#include "io/IStatusView.h"
#include "io/InstallationView.h"
#include "patch/CompleteBuild.h"
#include "patch/InstallationIndex.h"
#include "patch/PatchApplier.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/PatchTransaction.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "system/SystemQueries.h"
#include "ui/GuiManager.h"
#include "ui/MoveRetryDialog.h"
#include "updater/DownloadStatus.h"
#include "updater/UpdatePlan.h"
#include "updater/UpdaterArguments.h"

namespace twk {

// Drives one run of the program on the workflow thread: the three special modes, or the normal
// workflow (language, system and rights checks, the main window, the update, the game start).
// Owns every long-lived object of the run. The download worker and the patch engine report through
// the IStatusView side (from their threads); the main window's confirmed cancel arrives through
// the ICancelable side (GUI thread) and only cancels the run's token, which the download worker and
// the patch engine hold.
//
// The operations live in several source files along the workflow's seams: Updater.cpp (run and
// modes), UpdaterVersion.cpp (version discovery), UpdaterFlow.cpp (the update), UpdaterChecks.cpp
// (environment checks and elevation), UpdaterLaunch.cpp (the game start).
//
// The run reaches the system only through platform, given by the composition root: its file
// system (seen through the installation's view once the update has found the installation), its
// transport, clock and the rest. The platform's objects are not owned and must outlive the Updater.
class Updater : public IStatusView, public ICancelable {
 public:
  // processCommandLine: the program path and its arguments as started, for the elevated copy.
  explicit Updater(const Platform& platform, std::string processCommandLine = "");
  ~Updater() override;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Runs once. Returns 1 when a mode or the workflow ran to its end (also after a reported failure
  // or a cancel), -1 when the workflow stopped before the update, or the exit code of the elevated
  // copy that took over. An elevated copy that is to start the game returns kExitCodeStartGame
  // instead of 1: the copy that started it runs as the player and starts the game itself, so the
  // game never runs with the rights of the elevated copy.
  int Run(const UpdaterArguments& arguments);

  static constexpr int kExitCodeStartGame = 3;

  // How the last Run ended, in a few words for the log's last record: "updated to 600100", "up to
  // date at 600100", "cancelled: User declined update.", "failed: <what> (<why>)".
  const std::string& Outcome() const { return outcome_; }

  // IStatusView
  void OnFileProgress(const std::string& fileName, int32_t perMille) override;
  void OnProgress(const std::string& fileName, int64_t bytesDone, int64_t bytesTotal) override;
  void OnFileDone(const std::string& fileName) override;
  // ICancelable
  void Cancel() override;

  // Version ordering and naming.
  static bool NeedsUpdate(const std::string& installedVersion, const std::string& latestVersion);
  static std::string PatchName(const std::string& version);
  static std::string BuildName(const std::string& version);
  // The first word of a latest-version file (leading blanks, tabs and line breaks skipped).
  static std::string FirstWord(const std::string& text);
  // Only this much of the latest-version file is read, however long it is.
  static constexpr int32_t kVersionFileReadLimit = 4096;
  // The version in start, the first bytes of a latest-version file (all of it when it is shorter
  // than the limit): its first word, when that ends within start and is a version that can be
  // published (VersionProblem); else empty, with the reason logged.
  static std::string LatestVersionIn(const std::string& start);
  // The latest version from the latest-version file at path, of which only the first
  // kVersionFileReadLimit bytes are read. Throws Exception (kind PatchDownloadFailed) "Failed to
  // open latest version file." or "Failed to read latest version file." (no version in them).
  static std::string ReadLatestVersionFile(FileSystem& files, const std::string& path);
  // The same for the contents of a latest-version file already read; throws "Failed to read latest
  // version file." (kind PatchDownloadFailed).
  static std::string LatestVersionOf(const std::string& contents);
  // The length of one of the 60 steps of the first version check's animated wait (50 ms). Test
  // programs shorten it; the product never changes it.
  static void SetFirstVersionCheckStep(std::chrono::milliseconds step);
  // The public key releases must be signed with, in place of the built-in one (the base64 line;
  // empty: releases are not verified). For test programs; the product never calls it.
  static void SetTrustedPublicKey(const std::string& publicKeyLine);
  // How many files the preparation of a patch builds at once, in place of the machine's bound
  // (PatchApplier::PreparationWorkerBound); 0 goes back to the bound. For test programs whose
  // file system counts its calls on one thread; the product never calls it.
  static void SetPreparationWorkers(size_t workers);

  // The overall per-mille passed to the window for doneSteps of totalSteps files and the current
  // file's bytes.
  static int32_t OverallPerMille(int32_t totalSteps, int32_t doneSteps, int64_t bytesDone, int64_t bytesTotal);

 private:
  struct DownloadEntry {
    std::string address;
    std::string localPath;
    int64_t expectedSize = -1;
    std::optional<Sha256Digest> expectedSha256 = std::nullopt;
  };

  // Modes (Updater.cpp).
  void RunForwardingMode();
  void RunRemoveSettingsMode();
  void RunCleanupMode();
  int RunWorkflow();
  bool SettleLanguage();
  bool HandleUpdateFailure(const Exception& error);
  void DiscardUnstartedPatch();
  bool IsRegisteredInstallation();

  // Version discovery (UpdaterVersion.cpp).
  // Takes the release address of the command line or the build and the key releases are checked
  // with.
  void SetUpReleaseSource();
  // Reads the release file at path once, as a document of kind, and returns the bytes read: the
  // ones to parse. With a trusted key it first fetches address + ".minisig" (none when address is
  // empty: the signature lies beside path already) and checks that it signs those bytes, throwing
  // ReleaseNotVerified naming what otherwise. Without a key, nothing when the file cannot be read
  // (the reason logged).
  std::optional<std::string> VerifyReleaseFile(const std::string& path, const std::string& address, const std::string& what,
                                               DocumentKind kind);
  // The bytes of the description at path, checked as VerifyReleaseFile does; throws "Failed to load
  // patch info file." when they cannot be read.
  std::string VerifiedDescription(const std::string& path, const std::string& address, const std::string& what);
  void CheckLatestVersion();
  // Fetches the description of the release of kind (PatchManifest::kPatchKind or kBuildKind) and
  // version below baseAddress into path, verifies it and loads it into description. Throws kind
  // PatchInfoDownloadFailed when it cannot be fetched, and kind ReleaseNotVerified when it does
  // not verify or states another version or kind than the folder it came from.
  void FetchDescription(const std::string& baseAddress, const std::string& path, const std::string& version,
                        const char* kind, PatchInfoFile& description);
  // A description the run fetched for its plan into the temporary folder: removed when the run is
  // done with it.
  std::string PlanFilePath(const char* kind, const std::string& version);
  std::string PatchAddress(const std::string& version) const;
  std::string BuildAddress(const std::string& version) const;

  // The update (UpdaterFlow.cpp).
  struct WorkFolders {
    std::string work;     // downloads, the description, temporary files ("tempPatch")
    std::string staging;  // the new files ("tempPatch\patched")
  };
  WorkFolders WorkFoldersOf(const std::string& folder) const;
  void Update();
  // The published patches and build as the plan walks them (fetched once a run each).
  std::optional<PublishedPatch> LookUpPatch(const std::string& version);
  const PublishedBuild* LookUpBuild();
  // Refuses a signed latest version older than one this installation accepted, and remembers a
  // newer one.
  void CheckNoGoingBack();
  // Opens the view of installDir in the run's file system (once per folder) for the rest of the
  // run: every read and change of the installation goes through it. Throws CorruptInstallation
  // when the folder cannot be opened.
  void TakeInstallationView();
  // Asks the player and checks the rights before a plan changes anything.
  void ConfirmPlan(const UpdatePlan& plan);
  // Carries out one patch of a chain, or the whole plan of a build, through the transaction.
  void RunLink(const UpdatePlan& plan, size_t link, PatchTransaction& transaction);
  void RunBuild(const UpdatePlan& plan, PatchTransaction& transaction);
  // Logs the address, cleans and creates the working folders and takes the fetched description
  // into them: the target of a new patch or build.
  PatchTarget BeginWork(const UpdatePlan& plan, const std::string& fetchedDescription, const std::string& address,
                        const std::string& version);
  // Begins (unless begin is null: a resumed patch) and commits the applier's work, checked after the
  // moves against full, and keeps the index of what the check verified.
  void CommitWork(PatchTransaction& transaction, const PatchTarget* begin, const std::optional<PatchManifest>& full);
  // Finishes the patch a recovered journal names.
  void ResumePatch(const PatchTarget& target, PatchTransaction& transaction);
  // Moves a fetched description (and its signature) into the working folder and loads it.
  std::string TakeDescription(const std::string& fetched, const WorkFolders& folders);
  // Cleans and creates the working folders for a new patch or build.
  void PrepareWorkFolders(const WorkFolders& folders);
  void DownloadPatchFiles(const std::string& address, const WorkFolders& folders, CompleteBuild* repairSource);
  // The applier set up for the loaded description, with what every patch of a plan needs.
  void InitApplier(const WorkFolders& folders, bool withDownloader);
  // The chores after the new version is recorded: uninstall record, working folders, history
  // line; safe to repeat. interrupted: a later run finishes them, and the description is loaded
  // from the working folder.
  void CompletePatch(const PatchTarget& target, bool interrupted);
  std::vector<DownloadEntry> BuildDownloadList(const std::string& address, const WorkFolders& folders);
  bool HasEnoughSpace(const std::string& folder, const std::u16string& message, bool quiet);
  void AppendUpdateHistory(const std::string& address);
  void CleanPatchFolders(const WorkFolders& folders, bool keepArchives = false);
  // Why the working folder may not be used: a link in its place or on the way to it.
  std::optional<PathRefusal> WorkFolderRefusal(const WorkFolders& folders);
  // The installer version of the installation's record; throws CorruptInstallation when the
  // record cannot be read.
  float ReadInstallerVersion();
  void CheckInstallerVersion();
  // The complete build of version, for repairs; its description is verified like any release.
  CompleteBuild RepairSource(const std::string& version, const WorkFolders& folders);
  // Every file some version put in the installation, as far as this run knows (folded paths).
  std::set<std::string> ReleaseFiles(const PatchInfoFile& description);
  // The files of earlier versions present in the installation that the manifest no longer has.
  std::vector<std::string> ObsoleteFiles(const PatchManifest& manifest);
  // "Checking installation" of an installation at the latest version: every file of the build's
  // manifest present with its size (and SHA-256 with -verify, or for files an earlier run could
  // not repair). Damage asks the player; true when the player wants it repaired.
  bool InstalledFilesDamaged();
  // Repairs the files that differ from the build's manifest, in a transaction of its own.
  void RepairInstallation(PatchTransaction& transaction);
  void MoveFileAcrossVolumes(const std::string& from, const std::string& to);
  // The full tree the loaded description leads to, for the check after its moves: its own
  // manifest, the tree derived from what the index verified of the version it starts from, or
  // manifest.dat fetched from beside it (address). Nothing when none can be had.
  std::optional<PatchManifest> FullManifest(const std::string& address, const WorkFolders& folders);
  // After a commit whose check ran: keeps what it verified for the checks of later runs.
  void KeepIndex(const PatchManifest& manifest);
  // What the player is told when the installation is not what its version states.
  std::u16string IncompleteText() const;

  // Environment checks (UpdaterChecks.cpp).
  bool CheckOperatingSystem();
  bool CheckDirectX();
  bool QueryUserRights(bool* canElevate);
  bool CheckRights(bool internallyElevated, int* exitCode, bool forPatch);
  void RelaunchElevated(int* exitCode);
  bool IsMachineWideInstallation();

  // The game start (UpdaterLaunch.cpp). In an elevated copy it only notes the start for the copy
  // that started this one (EndOfRunExitCode).
  // Tells the player and the log when the game cannot be started; false then.
  bool LaunchGame();
  int EndOfRunExitCode() const { return gameStartLeftToStarter_ ? kExitCodeStartGame : 1; }

  bool IsCancelled() const { return cancel_.IsCancelled(); }
  // Shows each pause before a download is tried again on the status line, in the window and on
  // the console, so that a retried download is not a status frozen on what came before.
  HttpDownloader::RetryListener RetryReporter();

  // Declared first: the downloader and the applier hold them until they are gone.
  Platform platform_;
  // The run's file system: the platform's, with the installation's view once it is open.
  InstallationFileSystem files_;
  CancelToken cancel_;
  MoveRetryDialog moveRetryDialog_;
  Configuration configuration;
  RegistryManager registry;
  GuiManager gui;
  std::string latestVersion;
  std::string installDir;
  InstallationData installationData;
  PatchProgressFile patchJournal;
  PatchInfoFile patchInfo;  // the description of the patch or build at hand
  PatchApplier patchApplier;
  HttpDownloader downloader;
  OsVersionInfo osVersion;
  std::atomic<int32_t> totalSteps{0};
  std::atomic<int32_t> doneSteps{0};
  bool updateApplied = false;
  bool repaired_ = false;           // this run repaired an installation that was up to date
  bool firstVersionCheck = true;
  // The working folders of a patch or build this run began and has not committed: cleaned when
  // the run fails before the installation was marked.
  std::optional<WorkFolders> unfinished_;
  std::string unfinishedDescription_;
  // What the plan of this pass fetched, by version: descriptions kept in the temporary folder
  // until the run is done.
  std::map<std::string, std::optional<PublishedPatch>> patches_;
  std::optional<std::optional<PublishedBuild>> build_;
  std::vector<std::string> planFiles_;
  std::set<std::string> knownReleaseFiles_;  // folded paths of every description this run read
  InstallationIndex index_;  // what earlier runs verified of the installation's files
  std::string productKeyPath;
  std::string webSiteHostName;
  UpdaterArguments arguments;
  std::string processCommandLine_;
  std::string outcome_;
  bool gameStartLeftToStarter_ = false;  // this elevated copy leaves the game start to its starter
  bool gameStartHandedBack_ = false;     // the elevated copy left the game start to this process
  bool verifyReleases_ = false;
  bool unverifiedReported_ = false;
  std::optional<SigningPublicKey> releaseKey_;  // none while verifying: every release is refused
  // The speed of the download in progress and when the status line last showed it; worker thread.
  std::mutex downloadStatusMutex_;
  TransferRate downloadRate_;
  std::string downloadFile_;
  TransferRate::Clock::time_point downloadStatusShown_{};
};

}  // namespace twk
