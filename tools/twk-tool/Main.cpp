// twk-tool: looks inside the updater's formats and its registry store, for support and testers.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "io/Exception.h"
#include "platform/ProgramArguments.h"

namespace twk::tool {
namespace {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

void PrintUsage(std::ostream& out) {
  out << "usage: twk-tool COMMAND [ARGS...]\n       twk-tool --version\n\ncommands:\n";
  std::vector<Command> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
  for (const Command& c : sorted) out << "  " << c.name << " " << c.usage << "\n      " << c.summary << "\n";
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) { Commands().push_back(command); }

const std::vector<Command>& RegisteredCommands() { return Commands(); }

}  // namespace twk::tool

int main(int argc, char** argv) {
  using namespace twk::tool;
  const std::vector<std::string> arguments = twk::ProgramArguments(argc, argv);
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    PrintUsage(arguments.empty() ? std::cerr : std::cout);
    return arguments.empty() ? 2 : 0;
  }
  if (arguments[0] == "--version") {
    std::cout << "twk-tool " << TWK_PROGRAM_VERSION << "\n";
    return 0;
  }
  const std::string& name = arguments[0];
  for (const Command& c : RegisteredCommands()) {
    if (name != c.name) continue;
    try {
      return c.run(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    } catch (const twk::Exception& e) {
      std::cerr << e.Message() << "\n";
      return 1;
    }
  }
  std::cerr << "twk-tool: unknown command '" << name << "'\n\n";
  PrintUsage(std::cerr);
  return 2;
}
