// twk-tool: looks inside the updater's formats and its registry store, for support and testers.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "platform/Platform.h"
#include "base/Exception.h"
#include "data/InstallationData.h"
#include "platform/ProgramArguments.h"

namespace twk::tool {
namespace {

// The vector is built on the first call. Registrations in other files run during static
// initialization, in no fixed order between files, and a plain global might not be constructed yet
// when the first of them adds its command.
std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

void PrintUsage(std::ostream& out) {
  out << "usage: twk-tool COMMAND [ARGS...]\n       twk-tool COMMAND --help\n       twk-tool --version\n\ncommands:\n";
  // A sorted copy, because registration order depends on the order in which the files are
  // initialized. The names are compared as std::string; comparing the char pointers would order
  // them by address.
  std::vector<Command> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
  for (const Command& c : sorted) out << "  " << c.name << " " << c.usage << "\n      " << c.summary << "\n";
  out << "\nEntry names inside archives and descriptions may be written with / or \\.\n"
         "\nexit codes:\n"
         "  0  done (verify: every file is as described; reg get: the value was found)\n"
         "  1  the answer is no (verify: some files differ; reg get: there is no such value)\n"
         "  2  the command could not do its work: wrong arguments, or a file that cannot be read or\n"
         "     written (the message on standard error names it and says why)\n";
}

}  // namespace

// The struct is copied, but name, usage and summary remain pointers, so they must last as long as
// the program, as string literals do.
CommandRegistration::CommandRegistration(const Command& command) { Commands().push_back(command); }

const std::vector<Command>& RegisteredCommands() { return Commands(); }

}  // namespace twk::tool

int main(int argc, char** argv) {
  using namespace twk::tool;
  const std::vector<std::string> arguments = twk::ProgramArguments(argc, argv);
  // Requested help goes to standard output with exit code 0; a missing command gives the same text
  // on standard error with code 2. The empty test comes first because it guards arguments[0].
  if (arguments.empty() || IsHelp(arguments[0])) {
    PrintUsage(arguments.empty() ? std::cerr : std::cout);
    return arguments.empty() ? kExitFailed : kExitDone;
  }
  if (arguments[0] == "--version") {
    std::cout << "twk-tool " << TWK_PROGRAM_VERSION << ", for the formats of installer version "
              << twk::InstallationData::kInstallerVersion << "\n";
    return kExitDone;
  }
  const std::string& name = arguments[0];
  for (const Command& c : RegisteredCommands()) {
    if (name != c.name) continue;
    const std::vector<std::string> args(arguments.begin() + 1, arguments.end());
    // Help is recognized at any position, so "reg get --help" prints the usage and the command
    // does not run. A command without ownHelp therefore cannot receive --help or -h as an ordinary
    // argument.
    if (!c.ownHelp && std::any_of(args.begin(), args.end(), IsHelp)) {
      std::cout << "usage: twk-tool " << c.name << " " << c.usage << "\n  " << c.summary << "\n";
      return kExitDone;
    }
    try {
      return c.run(twk::DefaultPlatform(), args);
    } catch (const twk::Exception& e) {
      std::cerr << "twk-tool: " << e.Describe() << "\n";
      return kExitFailed;
    }
  }
  std::cerr << "twk-tool: unknown command '" << name << "'\n\n";
  PrintUsage(std::cerr);
  return kExitFailed;
}
