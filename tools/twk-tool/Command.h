#pragma once

#include <string>
#include <vector>

namespace twk {
struct Platform;
}  // namespace twk

namespace twk::tool {

// The exit codes every command keeps to (printed by --help).
constexpr int kExitDone = 0;
constexpr int kExitNo = 1;      // the command's answer is no: files differ, a value is absent
constexpr int kExitFailed = 2;  // wrong arguments, or the work could not be done

// One subcommand of twk-tool. Each lives in a file of its own and registers itself with a static
// CommandRegistration, so adding one touches no other file.
struct Command {
  const char* name;
  const char* usage;  // the arguments, e.g. "SOURCE DELTA TARGET"
  const char* summary;
  // Runs with the arguments after the subcommand name, reaching the system through platform;
  // returns the exit code. An Exception that escapes is printed on standard error after
  // "twk-tool: " and gives kExitFailed.
  int (*run)(const Platform& platform, const std::vector<std::string>& args);
  // The command answers --help itself; otherwise "twk-tool NAME --help" prints usage and summary.
  bool ownHelp = false;
};

class CommandRegistration {
 public:
  explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& RegisteredCommands();

}  // namespace twk::tool
