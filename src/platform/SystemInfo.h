#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace twk {

// A security identifier in its parts: revision, the six-byte identifier authority (most
// significant byte first) and the sub-authorities in order.
struct SecurityIdentifier {
  uint8_t revision = 1;
  uint8_t authority[6] = {0, 0, 0, 0, 0, 0};
  std::vector<uint32_t> subAuthorities;
};

// Raw facts about the machine and the running process. The portable system queries turn them into
// the answers the workflow needs, so a fake can stand for any machine. Never throws; a fact that
// cannot be had is reported as documented on each call. Thread-safe.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The operating system's major and minor version; false (and nothing set) when unknown.
  virtual bool QueryVersion(uint32_t* major, uint32_t* minor) = 0;

  // The elevation type of the process: 0 unknown (the query failed), 1 default (no split rights),
  // 2 full (running elevated), 3 limited (an administrator running with filtered rights).
  virtual int ElevationType() = 0;

  // Whether the process's rights include those of the administrators group.
  virtual bool IsAdministrator() = 0;

  // The identifier of the user who owns the process; nothing when it cannot be read or is invalid.
  virtual std::optional<SecurityIdentifier> UserSid() = 0;

  // The user's documents folder (a full path); empty when there is none.
  virtual std::string DocumentsFolder() = 0;

  // What starts another program with administrative rights (see ProcessLauncher::RunElevated): on
  // POSIX the full path of a program that does and returns the program's exit code, on Windows the
  // shell's verb "runas" while the user account control is on; empty when none is available.
  virtual std::string ElevationCommand() = 0;

  // How many processors this process may run on: those of its affinity, which a container or
  // `taskset` narrows below the machine's count. At least 1.
  virtual unsigned UsableProcessors() = 0;
};

}  // namespace twk
