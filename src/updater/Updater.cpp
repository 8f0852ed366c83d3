#include "updater/Updater.h"

#include <optional>
#include <sstream>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Text.h"
#include "download/HttpFetch.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"
#include "updater/Uninstaller.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";

}  // namespace

Updater::Updater(const Platform& platform, std::string processCommandLine)
    : platform_(platform),
      files_(*platform.files),
      moveRetryDialog_(platform.dialogs),
      registry(platform.registry),
      gui(platform.windows, platform.dialogs),
      patchJournal(files_),
      patchApplier(files_, platform.memory),
      downloader(files_, platform.http),
      processCommandLine_(std::move(processCommandLine)) {
  configuration.SetDefaults();
  downloader.SetCancelToken(&cancel_);
  downloader.SetRetryListener(RetryReporter());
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

HttpDownloader::RetryListener Updater::RetryReporter() {
  return [this](const std::string&, const RetryNotice& notice) {
    gui.SetStatusText(RetryStatusText(notice));
    // The bytes that come next replace the notice at once.
    std::lock_guard<std::mutex> lock(downloadStatusMutex_);
    downloadStatusShown_ = {};
  };
}

void Updater::Cancel() { cancel_.Cancel(); }

int Updater::Run(const UpdaterArguments& args) {
  arguments = args;
  if (args.qmdGlRemove) {
    outcome_ = "removal request passed on";
    RunForwardingMode();
    return 1;
  }
  if (arguments.doRemoveSettings) {
    outcome_ = "settings removal offered";
    RunRemoveSettingsMode();
    return 1;
  }
  if (arguments.doUninstallCleanup) {
    outcome_ = "uninstall clean-up done";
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
  if (!files_.PathExists(library)) return;
  const std::string game = JoinPath(folder, configuration.GameExecutable());
  const int gameExit = RunProcess(files_, *platform_.processes, game, arguments.silent ? "-qmd_gl_remove -silent" : "-qmd_gl_remove", true);
  if (gameExit == -1) {
    const SystemError why = LastSystemError();
    TWK_LOG(Error, kUnit) << "The game could not be started: " << game << " (" << DescribeSystemError(why) << ")";
    outcome_ = "the game could not be started to pass the removal request on";
  }
  if (arguments.deleteVexil) files_.RemoveFile(library);
}

void Updater::RunRemoveSettingsMode() {
  MessageBoxRequest request =
      BuildMessageBox(GetText("INSTALLER_REMOVE_SAVES_AND_SETTINGS"), DialogIcon::Question, DialogButtons::YesNo);
  request.caption = GetText("INSTALLER_GAME_NAME") + u" - " + GetText("INSTALLER_DIALOG_UNINSTALL");
  DialogBackend* dialogs = platform_.dialogs;
  if (dialogs == nullptr || dialogs->ShowMessageBox(request) != DialogResult::Yes) return;
  const std::u16string documents = GetDocumentsFolder(platform_.system);
  if (documents.empty()) return;
  DeleteTreeWide(files_, documents + u"\\Quillmark Games\\Tarnwick\\Multiplayer");
}

void Updater::RunCleanupMode() {
  if (!IsRegisteredInstallation()) return;
  const std::string folder = registry.InstallFolder();
  // Removal reaches the installation only through its view: no link below it is followed.
  try {
    files_.Open(folder);
  } catch (const Exception& error) {
    TWK_LOG(Warning, kUnit) << error.Message();
    return;
  }
  for (const char* name : {"vexil.dll", "GL.ini"}) {
    const std::string path = folder + "\\" + name;
    if (files_.PathExists(path) && !files_.IsDirectory(path)) files_.RemoveFile(path);
  }
  DeleteDirectory(files_, folder + "\\pb", true);

  installDir = folder;
  Uninstaller::RemoveInstallation(files_, installDir, [this] { CleanPatchFolders(WorkFoldersOf(installDir)); });
  files_.Close();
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
  {
    LogPhase phase(kUnit, __LINE__, "Checks of language, system and rights");
    if (!SettleLanguage()) {
      outcome_ = "stopped: no language chosen";
      return -1;
    }
    if (!CheckOperatingSystem()) {
      outcome_ = "stopped: this operating system is not supported";
      return -1;
    }
    int exitCode = -1;
    if (!CheckRights(arguments.internallyElevated, &exitCode, false)) {
      outcome_ = exitCode == -1 ? "stopped: the rights to update are missing"
                                : "handed over to the elevated copy, which ended with " + std::to_string(exitCode);
      if (gameStartHandedBack_) LaunchGame();
      return exitCode;
    }
    if (!CheckDirectX()) {
      outcome_ = "stopped: the DirectX version is not supported";
      return -1;
    }
  }

  gui.Start(this);
  gui.Show();
  // The installation view the update opens stays in force until the run ends here.
  struct CloseView {
    InstallationFileSystem& files;
    ~CloseView() { files.Close(); }
  } closeView{files_};

  bool playOldVersion = false;
  bool succeeded = true;
  try {
    LogPhase phase(kUnit, __LINE__, "Update");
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

  if (!installationData.Write(files_)) {
    // The update itself is done; the next run reads the record the update left.
    TWK_LOG(Warning, kUnit) << "The installation record could not be written again after the update.";
  }
  if (updateApplied) {
    outcome_ = (repaired_ ? "repaired, at " : "updated to ") + installationData.currentVersion;
  } else {
    outcome_ = "up to date at " + installationData.currentVersion;
  }
  bool play = true;
  if (updateApplied) {
    play = false;
    if (!IsCancelled()) {
      // Success is claimed only for an installation that is what its version states.
      std::u16string done;
      if (!installationData.filesToRepair.empty()) {
        std::string names;
        for (const std::string& path : installationData.filesToRepair) names += " " + ShownPath(path);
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
  if (!unfinishedDescription_.empty()) files_.RemoveFile(unfinishedDescription_);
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
    outcome_ = error.Message().empty() ? "cancelled" : "cancelled: " + error.Message();
    cancel_.Cancel();
    DiscardUnstartedPatch();
    return false;
  }
  outcome_ = "failed: " + error.Describe();
  // Other failures keep what was downloaded; the next pass cleans the working folders before it
  // begins.
  const std::u16string reason = Widen(error.Describe());
  // What the player can do: a full disk and missing rights are said as such wherever they arose;
  // otherwise the connection for what comes from the server.
  std::u16string advice = GetText("INSTALLER_ERROR_CONNECTION");
  if (error.Cause().kind == SystemErrorKind::DiskFull) {
    advice = GetText("INSTALLER_ERROR_NOT_ENOUGH_SPACE");
  } else if (error.Cause().kind == SystemErrorKind::AccessDenied) {
    advice = GetText("INSTALLER_CHECK_ACCESS_RIGHTS");
  }
  switch (error.Kind()) {
    case ErrorKind::PatchInfoDownloadFailed:
      TWK_LOG(Error, kUnit) << "Patch not found: " << error.Describe();
      return gui.AskYesNo(GetText("INSTALLER_ERROR_NO_PATCH_FOUND") + u"\n" + reason + u"\n\n" + advice + u"\n\n" +
                          GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
    case ErrorKind::PatchDownloadFailed:
      TWK_LOG(Error, kUnit) << "File not found: " << error.Describe();
      return gui.AskYesNo(GetText("INSTALLER_ERROR_FILE_NOT_FOUND") + u"\n" + reason + u"\n\n" + advice + u"\n\n" +
                          GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
    case ErrorKind::ReleaseNotVerified:
      TWK_LOG(Error, kUnit) << "Release not verified: " << error.Describe();
      // What failed its check is not kept for the next run to trip over.
      DiscardUnstartedPatch();
      return gui.AskYesNo(GetText("INSTALLER_ERROR_NOT_VERIFIED") + u"\n" + reason + u"\n\n" +
                          GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
    case ErrorKind::CorruptInstallation:
      TWK_LOG(Error, kUnit) << "Corrupt data: " << error.Describe();
      gui.ShowError(GetText("INSTALLER_ERROR_CORRUPT_DATA") + u"\n\n" + GetText("INSTALLER_ERROR_REINSTALL"));
      return false;
    default:
      TWK_LOG(Error, kUnit) << "Update failed: " << error.Describe();
      if (error.Cause().kind == SystemErrorKind::DiskFull || error.Cause().kind == SystemErrorKind::AccessDenied) {
        gui.ShowError(GetText("INSTALLER_ERROR_OCCURRED") + u"\n" + reason + u"\n\n" + advice);
      } else {
        gui.ShowError(GetText("INSTALLER_ERROR_OCCURRED") + u"\n" + reason);
      }
      return false;
  }
}

}  // namespace twk
