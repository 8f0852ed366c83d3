#include "updater/Updater.h"

#include <optional>
#include <sstream>

#include "download/HttpFetch.h"
#include "io/Exception.h"
#include "io/Path.h"
#include "io/Text.h"
#include "log/Log.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"
#include "updater/Uninstaller.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";

}  // namespace

Updater::Updater(std::string processCommandLine) : processCommandLine_(std::move(processCommandLine)) {
  configuration.SetDefaults();
  downloader.SetCancelToken(&cancel_);
  patchApplier.SetCancelToken(&cancel_);
  patchApplier.SetMoveRetryPrompt(&moveRetryDialog_);
}

Updater::~Updater() = default;

void Updater::OnFileProgress(const std::string& fileName, int32_t perMille) {
  gui.SetFileProgress(perMille);
  gui.SetStatusText(GetText("INSTALLER_WINDOW_FILE") + u" " + Widen(fileName));
}

int32_t Updater::OverallPerMille(int32_t total, int32_t done, int64_t bytesDone, int64_t bytesTotal) {
  if (total <= 0) return 0;
  const int32_t finished = done * 1000 / total;
  // An empty file has no fraction of its own; it counts as not started until it is done.
  if (bytesTotal <= 0) return finished;
  const double share = (static_cast<double>(bytesDone) / static_cast<double>(bytesTotal)) * (1000.0 / total);
  return finished + static_cast<int32_t>(share);
}

void Updater::OnProgress(const std::string& fileName, int64_t bytesDone, int64_t bytesTotal) {
  gui.SetOverallProgress(OverallPerMille(totalSteps.load(), doneSteps.load(), bytesDone, bytesTotal));
  // The status line shows the speed and the time left, refreshed a few times a second so that a
  // console without a terminal gets no flood of lines.
  const auto now = TransferRate::Clock::now();
  std::lock_guard<std::mutex> lock(downloadStatusMutex_);
  if (fileName != downloadFile_) {
    downloadFile_ = fileName;
    downloadRate_.Reset();
    downloadStatusShown_ = {};
  }
  downloadRate_.Add(bytesDone, now);
  const bool finished = bytesTotal > 0 && bytesDone >= bytesTotal;
  if (!finished && now - downloadStatusShown_ < std::chrono::milliseconds(500)) return;
  downloadStatusShown_ = now;
  gui.SetStatusText(DownloadStatusText(FileNameOf(fileName), bytesDone, bytesTotal, downloadRate_.BytesPerSecond()));
}

void Updater::OnFileDone(const std::string&) { doneSteps.fetch_add(1); }

void Updater::Cancel() { cancel_.Cancel(); }

int Updater::Run(const UpdaterArguments& args) {
  if (args.qmdGlRemove) {
    arguments = args;
    RunForwardingMode();
    return 1;
  }
  arguments = args;
  if (arguments.doRemoveSettings) {
    RunRemoveSettingsMode();
    return 1;
  }
  if (arguments.doUninstallCleanup) {
    RunCleanupMode();
    return 1;
  }
  return RunWorkflow();
}

bool Updater::IsRegisteredInstallation() {
  return registry.LocateInstallation(arguments.sid, configuration.ProductRegistryKey()) && registry.IsInstalled();
}

void Updater::RunForwardingMode() {
  // Without a registered installation the install folder would be the bare "\MP" below the root.
  if (!IsRegisteredInstallation()) return;
  const std::string folder = registry.InstallFolder();
  const std::string library = JoinPath(folder, "vexil.dll");
  FileSystem& files = *GetPlatform().files;
  if (!files.PathExists(library)) return;
  const std::string game = JoinPath(folder, configuration.GameExecutable());
  RunProcess(game, arguments.silent ? "-qmd_gl_remove -silent" : "-qmd_gl_remove", true);
  if (arguments.deleteVexil) files.RemoveFile(library);
}

void Updater::RunRemoveSettingsMode() {
  MessageBoxRequest request =
      BuildMessageBox(GetText("INSTALLER_REMOVE_SAVES_AND_SETTINGS"), DialogIcon::Question, DialogButtons::YesNo);
  request.caption = GetText("INSTALLER_GAME_NAME") + u" - " + GetText("INSTALLER_DIALOG_UNINSTALL");
  DialogBackend* dialogs = GetPlatform().dialogs;
  if (dialogs == nullptr || dialogs->ShowMessageBox(request) != DialogResult::Yes) return;
  const std::u16string documents = GetDocumentsFolder();
  if (documents.empty()) return;
  DeleteTreeWide(documents + u"\\Quillmark Games\\Tarnwick\\Multiplayer");
}

void Updater::RunCleanupMode() {
  if (!IsRegisteredInstallation()) return;
  const std::string folder = registry.InstallFolder();
  // Removal reaches the installation only through its view: no link below it is followed.
  std::optional<ScopedInstallationView> view;
  try {
    view.emplace(folder);
  } catch (const Exception& error) {
    TWK_LOG(Warning, kUnit) << error.Message();
    return;
  }
  FileSystem& files = *GetPlatform().files;
  for (const char* name : {"vexil.dll", "GL.ini"}) {
    const std::string path = folder + "\\" + name;
    if (files.PathExists(path) && !files.IsDirectory(path)) files.RemoveFile(path);
  }
  DeleteDirectory(folder + "\\pb", true);

  installDir = folder;
  Uninstaller::RemoveInstallation(installDir, [this] { CleanPatchFolders(WorkFoldersOf(installDir)); });
}

bool Updater::SettleLanguage() {
  std::string stored;
  if (registry.LocateInstallation(arguments.sid, productKeyPath)) stored = registry.Language();
  if (!stored.empty()) {
    SelectLanguage(stored.substr(0, stored.find(' ')));
    return true;
  }
  std::string chosen;
  if (!gui.ShowLanguageDialog(&chosen)) return false;
  if (!chosen.empty()) SelectLanguage(chosen);
  return true;
}

int Updater::RunWorkflow() {
  SetUpReleaseSource();
  webSiteHostName = arguments.hostName;
  productKeyPath = configuration.ProductRegistryKey();
  if (!SettleLanguage()) return -1;
  if (!CheckOperatingSystem()) return -1;
  int exitCode = -1;
  if (!CheckRights(arguments.internallyElevated, &exitCode, false)) {
    if (gameStartHandedBack_) LaunchGame();
    return exitCode;
  }
  if (!CheckDirectX()) return -1;

  gui.Start(this);
  gui.Show();
  // The installation view the update takes stays in force until the run ends here.
  struct ReleaseView {
    std::unique_ptr<ScopedInstallationView>& view;
    ~ReleaseView() { view.reset(); }
  } releaseView{installationView_};

  bool playOldVersion = false;
  bool succeeded = true;
  try {
    Update();
  } catch (const Exception& error) {
    succeeded = false;
    playOldVersion = HandleUpdateFailure(error);
  }
  downloader.StopDownloads();

  if (!succeeded) {
    // An elevated copy that took over the update asked the player itself.
    const bool play = gameStartHandedBack_ || (playOldVersion && !IsCancelled());
    if (play && !configuration.GameExecutable().empty()) LaunchGame();
    gui.Stop();
    return EndOfRunExitCode();
  }

  installationData.Write();
  bool play = true;
  if (updateApplied) {
    play = false;
    if (!IsCancelled()) {
      // Success is claimed only for an installation that is what its version states.
      std::u16string done;
      if (!installationData.filesToRepair.empty()) {
        std::string names;
        for (const std::string& path : installationData.filesToRepair) names += " " + path;
        TWK_LOG(Warning, kUnit) << "The installation is not exactly version " << installationData.currentVersion
                                << ": " << installationData.filesToRepair.size() << " files differ:" << names;
        done = IncompleteText();
      } else {
        done = GetText(repaired_ ? "INSTALLER_REPAIR_SUCCESS" : "INSTALLER_SUCCESS_PATCH");
      }
      play = gui.AskYesNo(done + u"\n\n" + GetText("INSTALLER_START_GAME"));
    }
  }
  gui.WaitWhileConfirmationOpen();
  gui.Stop();
  if (play && !IsCancelled() && !configuration.GameExecutable().empty()) LaunchGame();
  return EndOfRunExitCode();
}

void Updater::DiscardUnstartedPatch() {
  // Only before the boundary: once the installation is marked the working folders hold what the
  // next run resumes from.
  if (!unfinished_ || PatchTransaction::IsMarked(installationData)) return;
  if (!unfinishedDescription_.empty()) GetPlatform().files->RemoveFile(unfinishedDescription_);
  // What came over the network, whole or in part, waits for the next run, which goes on from it;
  // copies from a folder are quickly made again.
  const bool fromTheWeb = IsWebAddress(configuration.PatchUrl()) || IsWebAddress(configuration.CompleteInstallUrl());
  CleanPatchFolders(*unfinished_, fromTheWeb);
  unfinished_.reset();
}

bool Updater::HandleUpdateFailure(const Exception& error) {
  // The worker must be gone before its folder is cleaned, or a file it was still writing stays.
  downloader.StopDownloads();
  downloader.WaitForWorker();
  if (error.Kind() == ErrorKind::Aborted) {
    TWK_LOG(Info, kUnit) << "User cancelled: " << error.Message();
    cancel_.Cancel();
    DiscardUnstartedPatch();
    return false;
  }
  // Other failures keep what was downloaded; the next pass cleans the working folders before it
  // begins.
  switch (error.Kind()) {
    case ErrorKind::PatchInfoDownloadFailed:
      TWK_LOG(Error, kUnit) << "Patch not found.";
      return gui.AskYesNo(GetText("INSTALLER_ERROR_NO_PATCH_FOUND") + u"\n\n" + GetText("INSTALLER_ERROR_CONNECTION") +
                          u"\n\n" + GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
    case ErrorKind::PatchDownloadFailed:
      TWK_LOG(Error, kUnit) << "File not found.";
      return gui.AskYesNo(GetText("INSTALLER_ERROR_FILE_NOT_FOUND") + u"\n\n" + GetText("INSTALLER_ERROR_CONNECTION") +
                          u"\n\n" + GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
    case ErrorKind::ReleaseNotVerified:
      TWK_LOG(Error, kUnit) << "Release not verified: " << error.Message();
      // What failed its check is not kept for the next run to trip over.
      DiscardUnstartedPatch();
      return gui.AskYesNo(GetText("INSTALLER_ERROR_NOT_VERIFIED") + u"\n" + error.WideMessage() + u"\n\n" +
                          GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
    case ErrorKind::CorruptInstallation:
      TWK_LOG(Error, kUnit) << "Corrupt data.";
      gui.ShowError(GetText("INSTALLER_ERROR_CORRUPT_DATA") + u"\n\n" + GetText("INSTALLER_ERROR_REINSTALL"));
      return false;
    default:
      TWK_LOG(Fatal, kUnit) << "Unknown exception type caught: " << error.Message();
      gui.ShowError(GetText("INSTALLER_ERROR_OCCURRED") + u"\n" + error.WideMessage());
      return false;
  }
}

}  // namespace twk
