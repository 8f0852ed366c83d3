// twk-tool check-release: runs twk-check-release, the program beside twk-tool that does the work,
// so that twk-tool itself never loads the HTTP transport.
#include <iostream>

#include "Command.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"
#include "platform/ShownPath.h"

namespace twk::tool {
namespace {

int RunCheckRelease(const Platform& platform, const std::vector<std::string>& args) {
  const std::string folder = DirectoryOf(platform.files->ProgramPath());
  std::string checker = JoinPath(folder, "twk-check-release");
  // The bare name is tried first and the .exe suffix only when that is absent, so one code path
  // serves systems with and without the suffix.
  if (!platform.files->PathExists(checker)) checker += ".exe";
  if (!platform.files->PathExists(checker)) {
    std::cerr << "twk-tool check-release: twk-check-release is not installed beside twk-tool (" << ShownPath(folder)
              << ")\n";
    return 2;
  }
  // A negative result means the checker did not start. Any other code is returned unchanged, so
  // the checker's own exit codes reach the caller.
  const int code = platform.processes->Run(checker, args, std::string(), true);
  if (code < 0) {
    std::cerr << "twk-tool check-release: cannot start " << ShownPath(checker) << "\n";
    return 2;
  }
  return code;
}

// The last value sets ownHelp, so main does not answer --help itself but leaves it in args, and
// the checker receives it.
const CommandRegistration registration(
    {"check-release", "URL [--public-key KEY]",
     "checks a published release as players' updaters read it: version.txt, the build, the chain of patches, "
     "signatures and archives; exit 1 naming each missing or wrong piece (--help: exit codes)",
     RunCheckRelease, true});

}  // namespace
}  // namespace twk::tool
