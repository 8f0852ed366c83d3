#pragma once

#include <string>
#include <vector>

#include "twk-mkpatch/Publisher.h"

namespace twk::mkpatch {

// A command line that cannot be run; the message says why.
struct UsageError {
  std::string message;
};

struct CommandLine {
  bool help = false;   // print helpText and stop
  bool showVersion = false;  // print the program's version and stop
  std::string helpText;
  PublishOptions options;
};

// The help of the whole program, and of each command ("release", "patch", "build").
std::string ProgramHelp();
std::string CommandHelp(PublishMode mode);

// Parses twk-mkpatch's arguments (without the program name): a command, then its options in any
// order, as "--name value" or "--name=value" ("-j N", "-jN"). "--help" anywhere asks for the help
// of the command before it (or of the program). Throws UsageError for an unknown command or
// option, a missing or malformed value, or a missing required option.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace twk::mkpatch
