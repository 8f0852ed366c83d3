// Writes an uninstall record of n files and a description that deletes every second one and adds
// n/2 new ones, reads both and merges them. Run under callgrind by UninstallMergeWork.cmake, which
// compares the instructions per file for two sizes: n log n work stays near a constant per file,
// work that walks the list for every entry grows with the list.
// Usage: twk_uninstall_merge_work N FOLDER
#include <cstdlib>
#include <string>
#include <vector>

#include "io/Path.h"
#include "patch/PatchInfoFile.h"
#include "updater/Uninstaller.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int n = std::atoi(argv[1]);
  const std::string folder = argv[2];
  std::vector<std::string> listed;
  for (int i = 0; i < n; ++i) listed.push_back("C:\\G\\MP\\files\\f" + std::to_string(i) + ".dat");
  const std::string record = folder + "/Uninstall.xml";
  if (!twk::WritePatchInfo(*twk::GetPlatform().files, record, twk::RegistryHive::CurrentUser, "SOFTWARE\\Q", listed, {}, {}, {})) return 1;
  twk::PatchInfoContent patch;
  for (int i = 0; i < n; i += 2) patch.deletedFiles.push_back("files\\f" + std::to_string(i) + ".dat");
  for (int i = 0; i < n / 2; ++i) patch.newFiles.push_back({"files\\g" + std::to_string(i) + ".dat", "patch_1.dat"});
  const std::string descriptionPath = folder + "/patchinfo.xml";
  if (!twk::WritePatchDescription(*twk::GetPlatform().files, descriptionPath, patch)) return 1;

  twk::PatchInfoFile description;
  description.Load(*twk::GetPlatform().files, descriptionPath);
  twk::Uninstaller uninstaller(*twk::GetPlatform().files);
  uninstaller.SetInstallationFolder("C:\\G\\MP");
  uninstaller.OpenRecord(record);
  uninstaller.MergeDescription(description, true);
  return uninstaller.Files().size() == static_cast<size_t>(n) ? 0 : 1;
}
