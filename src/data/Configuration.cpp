#include "data/Configuration.h"

namespace twk {

void Configuration::SetDefaults() {
  latestVersionUrl_ = "version.txt";
  patchUrl_.clear();
  completeInstallUrl_.clear();
  patchInstallPath_ = "tempPatch";
  patchedFilesPath_ = "patched";
  patchInfoFilename_ = "patchinfo.xml";
  gameParameters_.clear();
  productRegistryKey_ = "SOFTWARE\\Quillmark\\Tarnwick";
  requiredDirectXVersion_ = "9";
  gameExecutable_ = "TwkMPGame.exe";
  supportedSystems_ = {"XP", "Vista", "Server2003", "Windows7"};
}

}  // namespace twk
