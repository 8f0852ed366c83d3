/*
 * Decides whether this machine and this user may run the update, and starts an elevated copy when
 * rights are missing. CheckOperatingSystem has to run before the rights checks: it fills
 * osVersion, whose name picks the branch in QueryUserRights and the closing message in
 * CheckRights. CheckRights weighs the user's rights against the state of the recorded
 * installation, then lets the process go on, tells the player why it cannot, or hands the work to
 * RelaunchElevated.
 */
#include <algorithm>
#include <cstdlib>

#include "base/Exception.h"
#include "base/Log.h"
#include "log/LogFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "system/CommandLine.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"
#include "updater/Uninstaller.h"
#include "updater/Updater.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";

bool IsVistaOrWindows7(const std::string& name) { return name == "Vista" || name == "Windows7"; }

// Whether this user can change files in folder: a file made there and removed again.
bool CanWriteFolder(FileSystem& files, const std::string& folder) {
  const std::string probe = files.CreateUniqueFile(folder, ".twk-rights-");
  if (probe.empty()) return false;
  files.RemoveFile(probe);
  return true;
}

// Empty pieces are dropped, so positions count only pieces with text: 4..09 gives 4 and 09, the
// same as 4.09.
std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (c == '.') {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

}  // namespace

bool Updater::CheckOperatingSystem() {
  QueryOsVersion(platform_.system, &osVersion);
  const std::vector<std::string> supported = configuration.SupportedSystems();
  // UnknownVersion passes whatever the configured list holds; QueryUserRights has a branch of its
  // own for it.
  if (osVersion.name == "UnknownVersion" ||
      std::find(supported.begin(), supported.end(), osVersion.name) != supported.end()) {
    return true;
  }
  TWK_LOG(Error, kUnit) << "This OS is not supported.";
  ShowMessageBox(*platform_.dialogs, GetText("INSTALLER_UNSUPPORTED_OS"), DialogIcon::Error, DialogButtons::Ok);
  return false;
}

bool Updater::CheckDirectX() {
  const int required = std::atoi(configuration.RequiredDirectXVersion().c_str());
  std::string value;
  RegistryManager directX(platform_.registry, RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\DirectX\\");
  if (!directX.ReadValue("Version", &value)) value.clear();
  const std::vector<std::string> pieces = SplitAtDots(value);
  int installed = -1;
  // The second piece is the one compared: 4.09.00.0904 splits into 4, 09, 00 and 0904, and atoi
  // reads 09 as decimal 9. With fewer than two pieces, as when the registry value is missing,
  // installed stays -1.
  if (pieces.size() >= 2) installed = std::atoi(pieces[1].c_str());
  // atoi gives 0 for text that is no number, so a required version that is empty or 0 turns the
  // check off, and an installed piece that does not convert passes. The -1 of a missing value does
  // not pass here.
  if (required == 0 || installed == 0) return true;
  if (pieces.size() >= 3 && installed >= required) return true;
  TWK_LOG(Error, kUnit) << "DirectX version not supported: " << value;
  ShowMessageBox(*platform_.dialogs, GetText("INSTALLER_WRONG_DIRECTXVERSION") + u"\n" + GetText("INSTALLER_UPDATE_DIRECTXVERSION"),
                     DialogIcon::Error, DialogButtons::Ok);
  return false;
}

// Returns whether this process already has the rights; *canElevate says whether an elevated copy
// could get them. The two are never both true.
bool Updater::QueryUserRights(bool* canElevate) {
  *canElevate = false;
  if (osVersion.name == "UnknownVersion") {
    // This platform has no split tokens: the process may do the work when it is an administrator
    // or can write the installation folder, and can elevate when an elevation command exists.
    TWK_LOG(Trace, kUnit) << "OS is " << osVersion.name << ": rights follow the installation folder's.";
    bool admin = IsUserAdmin(platform_.system);
    // The folder is probed only for a user who is no administrator and only when an installation
    // is registered.
    if (!admin && registry.IsInstalled()) admin = CanWriteFolder(files_, registry.InstallFolder());
    TWK_LOG(Trace, kUnit) << (admin ? "User is administrator." : "User is not administrator.");
    *canElevate = !admin && platform_.system != nullptr && !platform_.system->ElevationCommand().empty();
    return admin;
  }
  if (!IsVistaOrWindows7(osVersion.name)) {
    TWK_LOG(Trace, kUnit) << "OS is " << osVersion.name << ".";
    const bool admin = IsUserAdmin(platform_.system);
    TWK_LOG(Trace, kUnit) << (admin ? "User is administrator." : "User is not administrator.");
    return admin;
  }
  TWK_LOG(Trace, kUnit) << "OS is Vista or windows 7.";
  TWK_LOG(Trace, kUnit) << "Checking UAC and elevation status.";
  switch (GetElevationType(platform_.system)) {
    case kElevationLimited:
      TWK_LOG(Trace, kUnit) << "UAC is enabled and user is not elevated.";
      *canElevate = true;
      return false;
    case kElevationFull:
      TWK_LOG(Trace, kUnit) << "UAC is enabled and user is elevated.";
      return true;
    // There is no split token here. A user who is no administrator can still elevate while UAC is
    // on, because its prompt accepts an administrator's credentials.
    case kElevationDefault:
      TWK_LOG(Trace, kUnit) << "UAC is disabled and/or user is standard user.";
      if (IsUserAdmin(platform_.system)) {
        TWK_LOG(Trace, kUnit) << "User is administrator.";
        return true;
      }
      *canElevate = IsUacEnabled(platform_.registry);
      return false;
    default:
      TWK_LOG(Trace, kUnit) << "Unable to get elevation type.";
      return false;
  }
}

bool Updater::IsMachineWideInstallation() {
  if (!registry.IsInstalled()) return false;
  return Uninstaller::IsMachineWide(files_, registry.InstallFolder());
}

// True means this process may go on. On false it must stop: either a message was shown, or an
// elevated copy was started and *exitCode holds the code to end with; *exitCode is written in that
// case only.
bool Updater::CheckRights(bool internallyElevated, int* exitCode, bool forPatch) {
  // The elevated copy skips everything below, so it cannot start a further copy when its rights
  // still look insufficient.
  if (internallyElevated) {
    TWK_LOG(Trace, kUnit) << "Process is internally elevated.";
    return true;
  }
  bool canElevate = false;
  const bool admin = QueryUserRights(&canElevate);
  bool needed = forPatch;
  if (!registry.IsInstalled()) {
    TWK_LOG(Trace, kUnit) << "No installation found.";
    needed = true;
  } else {
    TWK_LOG(Trace, kUnit) << "Installation found.";
    // Throws CorruptInstallation when the record cannot be read. A recorded version that is no
    // number counts as 1.
    const float installer = ReadInstallerVersion();
    if (installer > InstallationData::kInstallerVersion) {
      throw Exception("The installed game has used a newer installer than the current, running one.",
                      ErrorKind::NewerInstaller);
    }
    const bool olderInstaller = installer < InstallationData::kInstallerVersion;
    if (olderInstaller) {
      TWK_LOG(Trace, kUnit) << "Installation needs to be uninstalled.";
      if (IsMachineWideInstallation()) {
        TWK_LOG(Trace, kUnit) << "Uninstall needs admin rights.";
        // Setting needed leaves the decision to the end of the method: an administrator goes on,
        // anyone else is relaunched.
        if (admin || canElevate) {
          needed = true;
        } else {
          TWK_LOG(Info, kUnit) << "Uninstall needs admin rights but the user can't be elevated.";
          ShowMessageBox(*platform_.dialogs, GetText("INSTALLER_POWERUSER_NOT_ENOUGH") + u"\n" + GetText("INSTALLER_LOG_ON_AS_ADMINISTRATOR"),
                             DialogIcon::Warning, DialogButtons::Ok);
          return false;
        }
      }
    }
  }
  if (!needed || admin) return true;
  if (canElevate) {
    RelaunchElevated(exitCode);
    return false;
  }
  if (IsVistaOrWindows7(osVersion.name)) {
    ShowMessageBox(*platform_.dialogs, GetText("INSTALLER_UAC_IS_OFF") + u"\n" + GetText("INSTALLER_UAC_TURN_ON") + u"\n" +
                           GetText("INSTALLER_LOG_ON_AS_ADMINISTRATOR"),
                       DialogIcon::Warning, DialogButtons::Ok);
  } else {
    ShowMessageBox(*platform_.dialogs, GetText("INSTALLER_POWERUSER_NOT_ENOUGH") + u"\n" + GetText("INSTALLER_LOG_ON_AS_ADMINISTRATOR"),
                       DialogIcon::Warning, DialogButtons::Ok);
  }
  return false;
}

void Updater::RelaunchElevated(int* exitCode) {
  // Elevation may switch to an administrator's account, so the SID of the present user goes along
  // to name whose registry holds the installation.
  const std::string sid = GetUserSidString(platform_.system);
  std::string own = processCommandLine_;
  // If the line ended in -hostname, the appended -internallyElevated would become its value and
  // the copy would not know that it is elevated. The unread last token is dropped, but never the
  // first one, which is what gets started.
  if (arguments.danglingOption) {
    std::vector<std::string> tokens = SplitCommandLine(own);
    if (tokens.size() > 1) tokens.pop_back();
    own = JoinCommandLine(tokens);
  }
  // Appended last so that this -SID overrides one given earlier: Parse keeps the value of the
  // later pair.
  const std::string command = own + " -internallyElevated 1 -SID " + sid;
  TWK_LOG(Info, kUnit) << "Starting elevated copy: " << command;
  // Closed after the last record and before the copy starts, so that this process does not hold
  // the log while the copy runs.
  CloseLog();
  *exitCode = RunElevated(files_, *platform_.processes, platform_.system, command, "");
  // This code is a request, not a result: it is remembered in gameStartHandedBack_ and replaced by
  // 1, the code of a run that went to its end.
  if (*exitCode == kExitCodeStartGame) {
    gameStartHandedBack_ = true;
    *exitCode = 1;
  }
}

}  // namespace twk
