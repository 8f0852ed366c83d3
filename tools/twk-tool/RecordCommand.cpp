// twk-tool record: prints an installation record as the updater reads it.
#include <iostream>

#include "Command.h"
#include "data/InstallationData.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk::tool {
namespace {

int RunRecord(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool record FILE|FOLDER\n";
    return 2;
  }
  InstallationData data;
  if (GetPlatform().files->IsDirectory(args[0])) {
    data.Read(args[0]);
  } else {
    data.ReadFile(args[0]);
  }
  std::cout << "CurrentVersion: " << data.currentVersion << "\n"
            << "PatcherVersion: " << data.patcherVersion << "\n"
            << "EulaVersion: " << data.eulaVersion << "\n"
            << "PbEulaVersion: " << data.pbEulaVersion << "\n"
            << "InstalledHashes: " << data.installedHashes.size() << "\n";
  for (const auto& [name, digest] : data.installedHashes) std::cout << "  " << name << " " << digest << "\n";
  return 0;
}

CommandRegistration reg({"record", "FILE|FOLDER",
                         "print the installation record FILE (or FOLDER's InstallationData.xml) as the updater reads it",
                         RunRecord});

}  // namespace
}  // namespace twk::tool
