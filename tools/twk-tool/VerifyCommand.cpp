// twk-tool verify: compares an installation with the manifest of a patch or build description.
#include <iostream>

#include "Command.h"
#include "base/Exception.h"
#include "patch/InstallationCheck.h"
#include "patch/PatchInfoFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::tool {
namespace {

int RunVerify(const Platform& platform, const std::vector<std::string>& args) {
  bool quick = false;
  std::vector<std::string> positional;
  for (const std::string& arg : args) {
    if (arg == "--quick") {
      quick = true;
    } else {
      positional.push_back(arg);
    }
  }
  // --quick is already taken out, wherever it stood, so exactly the installation and the
  // description must remain.
  if (positional.size() != 2) {
    std::cerr << "usage: twk-tool verify [--quick] INSTALL DESCRIPTION\n";
    return kExitFailed;
  }
  const std::string& install = positional[0];
  const std::string& descriptionPath = positional[1];
  FileSystem& files = *platform.files;
  // Tested first, so a mistyped folder gives one error and exit code 2 instead of a list that
  // calls the manifest's files missing.
  if (!files.IsDirectory(install)) throw Exception("The installation is not a folder: " + ShownPath(install));
  PatchInfoFile description;
  // Loads with the default path check, which the patchinfo command turns off, because these paths
  // are looked up in a real folder.
  description.Load(files, descriptionPath);
  const PatchManifest& manifest = description.Manifest();
  if (!manifest.hasManifest) {
    throw Exception(ShownPath(descriptionPath) +
                    " has no manifest of the files it installs (it was published without one).");
  }
  InstallationCheckOptions options;
  // Without hashes, a file of the right size with altered bytes passes as unchanged.
  options.hashes = !quick;
  const std::vector<InstallationDifference> differences = CheckInstallation(files, install, manifest, options);
  for (const InstallationDifference& difference : differences) std::cout << DescribeDifference(difference) << "\n";
  // The first number is the manifest's count, not that of the files found: with ten listed and two
  // missing, the line reads "10 files checked, 2 differ".
  std::cout << manifest.files.size() << " files checked" << (quick ? " (sizes only)" : "") << ", "
            << differences.size() << " differ\n";
  // Differences give exit code 1, while a check that could not be made leaves by an exception and
  // gives 2, so a script can tell the two apart.
  return differences.empty() ? kExitDone : kExitNo;
}

const CommandRegistration registration(
    {"verify", "[--quick] INSTALL DESCRIPTION",
     "lists every file of DESCRIPTION's manifest that INSTALL lacks or holds otherwise (--quick: sizes only); exit 0 "
     "when all are as described, 1 when any differs, 2 when it cannot check",
     RunVerify});

}  // namespace
}  // namespace twk::tool
