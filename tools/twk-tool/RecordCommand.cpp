// twk-tool record: prints an installation record as the updater reads it.
#include <iostream>

#include "Command.h"
#include "base/Exception.h"
#include "data/InstallationData.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::tool {
namespace {

// Writes a fresh record, the one an installer leaves: the version and this installer's version.
int InitRecord(const Platform& platform, const std::vector<std::string>& args) {
  // --force may stand before, between or after the other two arguments. Any other word counts as
  // positional, so a mistyped option makes three of them and ends in the usage text.
  bool force = false;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--force") {
      force = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    std::cerr << "usage: twk-tool record init [--force] FOLDER VERSION\n";
    return kExitFailed;
  }
  const std::string& folder = positional[0];
  const std::string& version = positional[1];
  FileSystem& files = *platform.files;
  if (!files.IsDirectory(folder)) throw Exception("Not a folder: " + ShownPath(folder));
  // White space is refused anywhere, not just at the ends: "1.4 " and "1 4" both fail. The test
  // comes before the write, so a refused version leaves the folder as it was.
  if (version.empty() || version == "-1" || version.find_first_of(" \t\r\n") != std::string::npos) {
    throw Exception("Not a version the updater can read: '" + version + "'");
  }
  InstallationData data;
  // Must come before FilePath, which is derived from the folder.
  data.SetFolder(folder);
  const std::string shown = ShownPath(data.FilePath());
  // data is never filled from an existing record, so with --force none of the old values,
  // installed hashes included, are carried over.
  if (files.PathExists(data.FilePath()) && !force) {
    throw Exception(shown + " exists already (use --force to replace it).");
  }
  data.currentVersion = version;
  data.SetPatcherVersion(static_cast<float>(InstallationData::kInstallerVersion));
  data.eulaVersion = "0";
  data.pbEulaVersion = "0";
  // Write reports failure by its result; it becomes an exception here so that main prints the
  // cause and returns kExitFailed.
  if (!data.Write(files)) throw SystemFailure("Failed to write " + shown);
  std::cout << "Wrote " << shown << ": version " << version << "\n";
  return kExitDone;
}

int RunRecord(const Platform& platform, const std::vector<std::string>& args) {
  // The word init is taken as the subcommand before it is tried as a path, so a file or folder of
  // that name has to be given as ./init.
  if (!args.empty() && args[0] == "init") return InitRecord(platform, std::vector<std::string>(args.begin() + 1, args.end()));
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool record FILE|FOLDER\n       twk-tool record init [--force] FOLDER VERSION\n";
    return kExitFailed;
  }
  InstallationData data;
  // Given a folder, Read finds the record inside it; given anything else, ReadFile takes the path
  // as the record itself, whatever its name.
  if (platform.files->IsDirectory(args[0])) {
    data.Read(*platform.files, args[0]);
  } else {
    data.ReadFile(*platform.files, args[0]);
  }
  std::cout << "CurrentVersion: " << data.currentVersion << "\n"
            << "PatcherVersion: " << data.patcherVersion << "\n"
            << "EulaVersion: " << data.eulaVersion << "\n"
            << "PbEulaVersion: " << data.pbEulaVersion << "\n"
            << "InstalledHashes: " << data.installedHashes.size() << "\n";
  // One line per hash, as many as the count above says; a record without hashes ends with the
  // count 0.
  for (const auto& [name, digest] : data.installedHashes) std::cout << "  " << ShownPath(name) << " " << digest << "\n";
  return kExitDone;
}

CommandRegistration reg({"record", "FILE|FOLDER | init [--force] FOLDER VERSION",
                         "print the installation record FILE (or FOLDER's InstallationData.xml) as the updater reads "
                         "it; init writes a new record of VERSION into FOLDER (the installation's MP folder)",
                         RunRecord});

}  // namespace
}  // namespace twk::tool
