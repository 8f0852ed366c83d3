#pragma once

#include <string>
#include <vector>

namespace twk::tool {

// One subcommand of twk-tool. Each lives in a file of its own and registers itself with a static
// CommandRegistration, so adding one touches no other file.
struct Command {
  const char* name;
  const char* usage;  // the arguments, e.g. "SOURCE DELTA TARGET"
  const char* summary;
  // Runs with the arguments after the subcommand name; returns the exit code. An Exception that
  // escapes is printed on standard error and gives exit code 1.
  int (*run)(const std::vector<std::string>& args);
};

class CommandRegistration {
 public:
  explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& RegisteredCommands();

}  // namespace twk::tool
