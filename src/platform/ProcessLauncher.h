#pragma once

#include <string>
#include <vector>

namespace twk {

// Starts other programs, never through a shell: the arguments reach the program exactly as given.
// Thread-safe.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts program (a path, or a name looked up on PATH) with arguments in workingFolder (the
  // current folder when empty). With wait, returns the program's exit code (128 + the signal when
  // a signal ended it); without, returns 0 once it has started. Returns -1 when it cannot start,
  // with the system's reason as the thread's LastSystemError.
  virtual int Run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, bool wait) = 0;

  // Starts program with administrative rights by the system's means (SystemInfo::ElevationCommand),
  // waits for it and returns its exit code; -1 when it cannot be started, the system has no means,
  // or the user declines.
  virtual int RunElevated(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder) = 0;

  // The full path of a program found on PATH (or the name itself when it holds a "/" and is
  // executable); empty when there is none.
  virtual std::string FindProgram(const std::string& name) = 0;
};

}  // namespace twk
