// twk-tool reg: reads and writes string values of the registry store the updater reads.
#include <iostream>

#include "Command.h"
#include "base/Exception.h"
#include "base/SystemError.h"
#include "data/RegFile.h"
#include "data/RegistryManager.h"
#include "platform/Platform.h"
#include "platform/RegistryStore.h"

namespace twk::tool {
namespace {

// The exception is replaced by one that lists the accepted names, so someone who typed a short
// form sees what to write.
RegistryHive ParseHive(const std::string& name) {
  try {
    return RegistryManager::HiveFromName(name);
  } catch (const Exception&) {
    throw Exception("Hive not recognized: " + name + " (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS)");
  }
}

int Run(const Platform& platform, const std::vector<std::string>& args) {
  // The argument count is part of the match, so "get" with a fifth word fits neither form and
  // gives the usage text. Past the get branch, set must be true, which is what makes args[4] valid
  // there.
  const bool get = args.size() == 4 && args[0] == "get";
  const bool set = args.size() == 5 && args[0] == "set";
  if (!get && !set) {
    std::cerr << "usage: twk-tool reg get HIVE KEY NAME\n       twk-tool reg set HIVE KEY NAME VALUE\n";
    return kExitFailed;
  }
  const RegistryHive hive = ParseHive(args[1]);
  RegistryStore& store = *platform.registry;
  if (get) {
    std::string value;
    // An absent value is an answer, not a failure, hence kExitNo. The message goes to standard
    // error, so a script reading standard output sees only a value that was found.
    if (!store.ReadString(hive, args[2], args[3], &value)) {
      std::cerr << "twk-tool: no string value \"" << args[3] << "\" under " << args[1] << "\\" << args[2] << "\n";
      return kExitNo;
    }
    std::cout << value << "\n";
    return kExitDone;
  }
  // Checked before the file is touched: such text would change other lines of the file or be
  // stored as something else.
  if (const std::string refusal = RegFile::RefusalOf(args[2], args[3], args[4]); !refusal.empty()) {
    std::cerr << "twk-tool: not written: " << refusal << "\n";
    return kExitFailed;
  }
  if (!store.WriteString(hive, args[2], args[3], args[4])) {
    // Taken right after the failed write, because the output below may make system calls that
    // replace the last error.
    const SystemError cause = LastSystemError();
    std::cerr << "twk-tool: could not write " << args[1] << "\\" << args[2] << " \"" << args[3]
              << "\": the hive's file cannot be written or is not a registry file";
    // WriteString can also fail with no system error behind it, as for a file that is not a
    // registry file; the message then ends without a cause.
    if (cause.Failed()) std::cerr << " (" << DescribeSystemError(cause) << ")";
    std::cerr << "\n";
    return kExitFailed;
  }
  std::cout << "Wrote " << args[1] << "\\" << args[2] << " \"" << args[3] << "\" = \"" << args[4] << "\"\n";
  return kExitDone;
}

CommandRegistration reg({"reg", "get HIVE KEY NAME | set HIVE KEY NAME VALUE",
                         "read or write a string value of the registry store (TWK_REGISTRY_DIR or the "
                         "per-user and machine-wide .reg files)",
                         Run});

}  // namespace
}  // namespace twk::tool
