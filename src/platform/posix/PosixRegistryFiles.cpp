#include "platform/posix/PosixRegistryFiles.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/PosixSystemInfo.h"

namespace twk {
namespace {

std::string Environment(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

constexpr const char* kUnixUserPrefix = "S-1-22-1-";

// The own hive of the Unix user that S-1-22-1-<uid> names: the XDG config folder of that user's
// home (the user's XDG_CONFIG_HOME is not known to another process), a file that user must own.
// Empty for any other form.
RegistryFiles::UserHive UnixUserHive(const std::string& sid) {
  const std::string prefix = kUnixUserPrefix;
  if (sid.size() <= prefix.size() || sid.size() > prefix.size() + 10 || sid.compare(0, prefix.size(), prefix) != 0) {
    return {};
  }
  const std::string digits = sid.substr(prefix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return {};
  const unsigned long long uid = std::stoull(digits);
  if (uid > 0xFFFFFFFEull) return {};
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return {std::string(found->pw_dir) + "/.config/tarnwick/HKEY_CURRENT_USER.reg", static_cast<uint64_t>(uid)};
}

}  // namespace

RegistryFiles PosixRegistryFiles() {
  RegistryFiles files;
  files.currentUserSid = kUnixUserPrefix + std::to_string(::getuid());
  if (std::string folder = Environment("TWK_REGISTRY_DIR"); !folder.empty()) {
    files.localMachine = folder + "/HKEY_LOCAL_MACHINE.reg";
    files.currentUser = folder + "/HKEY_CURRENT_USER.reg";
    files.users = folder + "/HKEY_USERS.reg";
    return files;
  }
  files.userHive = UnixUserHive;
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
