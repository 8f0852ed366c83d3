#include "platform/posix/PosixSystemInfo.h"

#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/posix/PosixProcessLauncher.h"

namespace twk {
namespace {

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents", where the value
// is either absolute or starts with $HOME. Empty when the file or the line is missing or unusable.
std::string XdgDocumentsFolder(const std::string& home) {
  std::string config;
  if (const char* c = ::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/') {
    config = c;
  } else if (!home.empty()) {
    config = home + "/.config";
  } else {
    return std::string();
  }
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string key = "XDG_DOCUMENTS_DIR=";
  std::string line;
  std::string value;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string raw = line.substr(start + key.size());
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t')) raw.pop_back();
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') continue;
    value = raw.substr(1, raw.size() - 2);  // the last line that sets the key wins, as in a shell
  }
  if (value.rfind("$HOME", 0) == 0) {
    if (home.empty()) return std::string();
    value = home + value.substr(5);
  }
  if (value.empty() || value.front() != '/') return std::string();
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

class PosixSystemInfo final : public SystemInfo {
 public:
  bool QueryVersion(uint32_t*, uint32_t*) override { return false; }

  int ElevationType() override { return ::geteuid() == 0 ? 2 : 1; }

  bool IsAdministrator() override { return ::geteuid() == 0; }

  std::optional<SecurityIdentifier> UserSid() override {
    // The usual mapping of a Unix user to an identifier: authority 22, sub-authorities 1 and the uid.
    SecurityIdentifier sid;
    sid.authority[5] = 22;
    sid.subAuthorities = {1, static_cast<uint32_t>(::getuid())};
    return sid;
  }

  std::string DocumentsFolder() override {
    std::string home = HomeFolder();
    std::string xdg = XdgDocumentsFolder(home);
    if (!xdg.empty()) return xdg;
    return home.empty() ? std::string() : home + "/Documents";
  }

  std::string ElevationCommand() override {
    const char* configured = ::getenv("TWK_ELEVATION_COMMAND");
    return FindExecutable(configured != nullptr && configured[0] != '\0' ? configured : "pkexec");
  }

  unsigned UsableProcessors() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // More processors than a cpu_set_t holds: the online count is then the better answer.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
  }
};

}  // namespace

std::string HomeFolder() {
  if (const char* home = ::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  struct passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : std::string();
}

std::unique_ptr<SystemInfo> MakePosixSystemInfo() { return std::make_unique<PosixSystemInfo>(); }

}  // namespace twk
