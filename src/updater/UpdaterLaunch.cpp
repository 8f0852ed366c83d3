#include "base/Exception.h"
#include "io/Path.h"
#include "base/Text.h"
#include "base/Log.h"
#include "base/SystemError.h"
#include "platform/ShownPath.h"
#include "system/CommandLine.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"
#include "updater/Updater.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";

}  // namespace

bool Updater::LaunchGame() {
  if (arguments.internallyElevated) {
    gameStartLeftToStarter_ = true;
    TWK_LOG(Info, kUnit) << "The game start is left to the copy that started this one.";
    return true;
  }
  // The folder is read from the registry again rather than taken from the update.
  std::string folder;
  if (registry.LocateInstallation(arguments.sid, productKeyPath)) folder = registry.InstallFolder();
  if (folder.empty()) folder = registry.InstallFolder();
  const std::string program = JoinPath(folder, configuration.GameExecutable());
  std::string parameters = configuration.GameParameters();
  // Each value stays one argument of the game, whatever blanks it holds: a value cannot add
  // options of its own.
  if (!arguments.sessionId.empty()) parameters += " +sessionId " + JoinCommandLine({arguments.sessionId});
  if (!arguments.dataCenters.empty()) parameters += " +dataCenters " + JoinCommandLine({arguments.dataCenters});
  if (!webSiteHostName.empty()) parameters += " +webSiteHostName " + JoinCommandLine({webSiteHostName});
  if (RunProcess(files_, *platform_.processes, program, parameters, false) == 0) {
    TWK_LOG(Info, kUnit) << "Game started: " << ShownPath(program);
    outcome_ += ", game started";
    return true;
  }
  const SystemError why = LastSystemError();
  const std::string reason = "The game could not be started: " + ShownPath(program) + " (" +
                             (why.Failed() ? DescribeSystemError(why) : std::string("no reason given")) + ")";
  TWK_LOG(Error, kUnit) << reason;
  outcome_ += ", the game could not be started";
  ShowErrorBox(*platform_.dialogs, GetText("INSTALLER_ERROR_OCCURRED") + u"\n" + Widen(reason));
  return false;
}

}  // namespace twk
