#include "platform/posix/PosixRegistryFiles.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/posix/PosixSystemInfo.h"

namespace twk {
namespace {

std::string Environment(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

RegistryFiles PosixRegistryFiles() {
  RegistryFiles files;
  files.currentUserSid = "S-1-22-1-" + std::to_string(::getuid());
  if (std::string folder = Environment("TWK_REGISTRY_DIR"); !folder.empty()) {
    files.localMachine = folder + "/HKEY_LOCAL_MACHINE.reg";
    files.currentUser = folder + "/HKEY_CURRENT_USER.reg";
    files.users = folder + "/HKEY_USERS.reg";
    return files;
  }
  files.localMachine = "/etc/tarnwick/HKEY_LOCAL_MACHINE.reg";
  files.users = "/etc/tarnwick/HKEY_USERS.reg";
  std::string config = Environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored, as the base-directory rules say.
  if (config.empty() || config[0] != '/') {
    std::string home = HomeFolder();
    config = home.empty() ? std::string() : home + "/.config";
  }
  if (!config.empty()) files.currentUser = config + "/tarnwick/HKEY_CURRENT_USER.reg";
  return files;
}

}  // namespace twk
