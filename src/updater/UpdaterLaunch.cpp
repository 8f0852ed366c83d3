#include "io/Path.h"
#include "system/CommandLine.h"
#include "system/ProcessLaunching.h"
#include "updater/Updater.h"

namespace twk {

void Updater::LaunchGame() {
  if (arguments.internallyElevated) {
    gameStartLeftToStarter_ = true;
    return;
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
  RunProcess(program, parameters, false);
}

}  // namespace twk
