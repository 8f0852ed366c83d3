/*
 * Holds the values a run starts from: two come from macros that the build must define, the others
 * are literals. SetDefaults has to run before SetUpdateAddresses, because it assigns the same
 * three addresses and would overwrite them.
 */
#include "data/Configuration.h"

#ifndef TWK_UPDATE_URL
#error "TWK_UPDATE_URL is set by the build"
#endif
#ifndef TWK_UPDATE_PUBLIC_KEY
#error "TWK_UPDATE_PUBLIC_KEY is set by the build"
#endif

namespace twk {

std::string Configuration::BuiltInUpdateUrl() { return TWK_UPDATE_URL; }

std::string Configuration::BuiltInPublicKey() { return TWK_UPDATE_PUBLIC_KEY; }

void Configuration::SetUpdateAddresses(std::string latestVersionUrl, std::string patchUrl, std::string completeInstallUrl) {
  latestVersionUrl_ = std::move(latestVersionUrl);
  patchUrl_ = std::move(patchUrl);
  completeInstallUrl_ = std::move(completeInstallUrl);
}

// Assigns or clears each field, so nothing from an earlier state survives a second call.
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
