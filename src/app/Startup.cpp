#include "app/Startup.h"

#include <iostream>
#include <memory>
#include <string>

#include "app/UserInterfaceSetup.h"
#include "base/Exception.h"
#include "base/Log.h"
#include "base/Text.h"
#include "data/Configuration.h"
#include "data/RegistryManager.h"
#include "io/Path.h"
#include "log/LogFile.h"
#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "platform/ProgramArguments.h"
#include "platform/ShownPath.h"
#include "platform/TerminationSignals.h"
#include "system/CommandLine.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"
#include "updater/Updater.h"
#include "updater/UpdaterArguments.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Main";
constexpr const char* kLogFileName = "CorvaneUpdater.log";
constexpr const char* kInstanceLockName = "TarnwickUpdater";
constexpr int kInstanceLockWaitMilliseconds = 2;
// Beside the installation's own records: the mutex is per session, this file keeps the copies of
// every session and user from patching one installation at once.
constexpr const char* kInstallationLockName = "TarnwickUpdater.lock";

// Closes the log however start-up ends.
struct LogSession {
  explicit LogSession(const Platform& platform) { OpenLog(*platform.files, *platform.clock, kLogFileName); }
  ~LogSession() { CloseLog(); }
  LogSession(const LogSession&) = delete;
  LogSession& operator=(const LogSession&) = delete;
};

void ApplyStoredLanguage(const Platform& platform, const UpdaterArguments& arguments) {
  Configuration configuration;
  configuration.SetDefaults();
  RegistryManager registry(platform.registry);
  registry.LocateInstallation(arguments.sid, configuration.ProductRegistryKey());
  // Passed on as stored: a value that names no language changes nothing.
  const std::string language = registry.Language();
  if (!language.empty()) SelectLanguage(language);
}

// Takes the lock file of the registered installation. False when another copy holds it. The
// modes that remove the installation take none (the open file would keep its folder), nor does a
// run without a registered installation folder. The elevated copy is started by a copy that holds
// the lock, so for it a held lock is its parent's; it takes the lock where its parent could not.
bool LockInstallation(const Platform& platform, const UpdaterArguments& arguments,
                      std::unique_ptr<InstanceLock>* lock) {
  if (arguments.doUninstallCleanup || arguments.doRemoveSettings || arguments.qmdGlRemove) return true;
  Configuration configuration;
  configuration.SetDefaults();
  RegistryManager registry(platform.registry);
  if (!registry.LocateInstallation(arguments.sid, configuration.ProductRegistryKey()) || !registry.IsInstalled()) return true;
  const std::string folder = registry.InstallFolder();
  if (!platform.files->IsDirectory(folder)) return true;
  const std::string path = JoinPath(folder, kInstallationLockName);
  switch (platform.instanceLocks->TryAcquireFile(path, lock)) {
    case FileLockState::Held:
      return true;
    case FileLockState::Busy:
      if (arguments.internallyElevated) return true;
      TWK_LOG(Error, kUnit) << "Another updater is working on the installation (" << ShownPath(path) << " is held).";
      return false;
    case FileLockState::Unavailable:
      TWK_LOG(Warning, kUnit) << "The installation's lock file " << ShownPath(path)
                              << " cannot be made; going on without it.";
      return true;
  }
  return true;
}

void LogArguments(const UpdaterArguments& arguments) {
  TWK_LOG(Info, kUnit) << "Arguments: ServerDeltaTime=" << arguments.serverDeltaTime
                       << " InternallyElevated=" << (arguments.internallyElevated ? 1 : 0)
                       << " loggedIn=" << (arguments.loggedIn ? 1 : 0) << " SessionId=" << arguments.sessionId
                       << " HostName=" << arguments.hostName;
  if (!arguments.updateUrl.empty()) TWK_LOG(Info, kUnit) << "Update URL: " << arguments.updateUrl;
}

int RunWithLog(const Platform& base, const std::string& commandLine) {
  // Declared first so that it is destroyed last: the log closes before the Updater goes.
  std::unique_ptr<Updater> updater;
  LogSession log(base);
  TWK_LOG(Info, kUnit);
  TWK_LOG(Info, kUnit) << std::string(103, '-');
  TWK_LOG(Info, kUnit) << EntryPointName() << " Enter";
  TWK_LOG(Info, kUnit) << "Command line: " << commandLine;

  UpdaterArguments arguments;
  arguments.Parse(commandLine);
  ApplyStoredLanguage(base, arguments);
  LogArguments(arguments);
  // From here on every box and window of the run goes through the chosen interface (before the
  // lock, so that a second copy says so in a box where there is a display).
  UserInterfaceSetup userInterface(base, SplitCommandLine(commandLine));
  const Platform& platform = userInterface.WithInterface();

  // The elevated copy is started by a copy that holds the lock and waits for it to end.
  std::unique_ptr<InstanceLock> instance;
  if (!arguments.internallyElevated) {
    instance = platform.instanceLocks->TryAcquire(kInstanceLockName, kInstanceLockWaitMilliseconds);
    if (!instance) {
      TWK_LOG(Error, kUnit) << "There is already another updater instance running.";
      ShowWarningBox(*platform.dialogs, GetText("INSTALLER_INSTANCE_RUNNING"));
      TWK_LOG(Info, kUnit) << "Run ended with exit code -1: another updater is running";
      return -1;
    }
  }
  std::unique_ptr<InstanceLock> installation;
  if (!LockInstallation(platform, arguments, &installation)) {
    ShowWarningBox(*platform.dialogs, GetText("INSTALLER_INSTANCE_RUNNING"));
    TWK_LOG(Info, kUnit) << "Run ended with exit code -1: another updater is working on the installation";
    return -1;
  }

  // Standard dialogs take the lexicon's button texts from MessageBoxes, so no per-thread dialog
  // hook is installed here.

  // The elevated copy is started with the program's own path in front of the command line.
  updater = std::make_unique<Updater>(platform, JoinCommandLine({platform.files->ProgramPath()}) + " " + commandLine);
  int exitCode = -1;
  std::string outcome;
  try {
    exitCode = updater->Run(arguments);
    outcome = updater->Outcome();
  } catch (const Exception& e) {
    ReportEscapedException(*platform.dialogs, e);
    exitCode = -1;
    outcome = "failed: " + e.Describe();
  }
  TWK_LOG(Info, kUnit) << "Run ended with exit code " << exitCode << ": " << outcome;
  return exitCode;
}

}  // namespace

int RunEntry(const Platform& platform, const std::string& commandLine) {
  // Asking for the usage or the version does only that: no log, no registry, no installation.
  UpdaterArguments request;
  request.Parse(commandLine);
  if (request.help || request.version) {
    std::cout << (request.help ? UpdaterUsage() : UpdaterVersionText()) << std::flush;
    return 0;
  }
  // A logout or shutdown ends the run as a confirmed quit (before any toolkit claims the signals).
  TerminationSignals signals;
  InitializeLocalization(platform.resources);
  try {
    return RunWithLog(platform, commandLine);
  } catch (const Exception& e) {
    // Start-up itself failed (no temporary folder for the log, for one): say so, in a box where
    // there is a display, and stop.
    UserInterfaceSetup userInterface(platform, SplitCommandLine(commandLine));
    ShowErrorBox(*userInterface.WithInterface().dialogs, GetText("INSTALLER_ERROR_OCCURRED") + u"\n" + e.WideMessage());
    return -1;
  }
}

void ReportEscapedException(DialogBackend& dialogs, const Exception& exception) {
  std::u16string text;
  if (exception.Kind() == ErrorKind::CorruptInstallation) {
    TWK_LOG(Error, kUnit) << "Corrupt data: " << exception.Describe();
    text = GetText("INSTALLER_ERROR_CORRUPT_DATA") + u"\n\n" + GetText("INSTALLER_ERROR_REINSTALL");
  } else {
    TWK_LOG(Error, kUnit) << "Stopped by an error: " << exception.Describe();
    text = GetText("INSTALLER_ERROR_OCCURRED") + u"\n" + Widen(exception.Describe());
  }
  ShowErrorBox(dialogs, text);
}

}  // namespace twk
