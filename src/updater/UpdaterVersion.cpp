#include <algorithm>
#include <atomic>
#include <thread>

#include "io/Exception.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "updater/Updater.h"

namespace twk {
namespace {

constexpr const char* kBaseVersion = "581582";
constexpr int kAnimationSteps = 60;
constexpr int kAnimationStepMilliseconds = 50;
constexpr int kAnimationMilliseconds = kAnimationSteps * kAnimationStepMilliseconds;

std::atomic<int64_t> g_animationStepMilliseconds{kAnimationStepMilliseconds};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void Updater::SetFirstVersionCheckStep(std::chrono::milliseconds step) { g_animationStepMilliseconds.store(step.count()); }

bool Updater::NeedsUpdate(const std::string& installedVersion, const std::string& latestVersion) {
  // Byte-wise, unsigned: std::string's ordering compares chars through char_traits<char>, which
  // compares as unsigned char.
  return installedVersion.compare(latestVersion) < 0;
}

std::string Updater::PatchName(const std::string& version) { return std::string("patch_") + kBaseVersion + "_" + version; }

std::string Updater::BuildName(const std::string& version) { return "build_" + version; }

std::string Updater::PatchAddress(const std::string& version) const {
  return AddressJoin(configuration.PatchUrl(), PatchName(version));
}

std::string Updater::BuildAddress(const std::string& version) const {
  return AddressJoin(configuration.CompleteInstallUrl(), BuildName(version));
}

std::string Updater::FirstWord(const std::string& text) {
  const auto begin = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto end = std::find_if(begin, text.end(), IsBlank);
  return std::string(begin, end);
}

void Updater::CheckLatestVersion() {
  gui.SetStatusText(GetText("INSTALLER_RETRIEVING_VERSION_STATUS"));
  const std::string tempFile = MakeTempFileName();
  HttpDownloader versionDownloader;
  try {
    versionDownloader.DownloadFile(configuration.LatestVersionUrl(), tempFile);
  } catch (const Exception&) {
    // Reported below as a file that could not be fetched.
  }

  if (firstVersionCheck) {
    // The bar fills over three seconds while the file arrives, so that the player sees the check.
    gui.SetProgressTotal(0);
    for (int step = 1; step <= kAnimationSteps; ++step) {
      if (IsCancelled()) throw Exception("User cancelled during version check.", ErrorKind::Aborted);
      std::this_thread::sleep_for(std::chrono::milliseconds(g_animationStepMilliseconds.load()));
      const double fraction = static_cast<double>(step * kAnimationStepMilliseconds) / kAnimationMilliseconds;
      gui.SetProgressTotal(std::min(1000, static_cast<int>(fraction * 1000.0)));
    }
    if (IsCancelled()) throw Exception("User cancelled during version check.", ErrorKind::Aborted);
    firstVersionCheck = false;
  }

  if (!versionDownloader.HasWorker()) {
    throw Exception("Failed to download latest version file.", ErrorKind::PatchDownloadFailed);
  }
  versionDownloader.WaitForWorker();
  if (versionDownloader.Result(0) != kDownloadDone) {
    throw Exception("Failed to download latest version file.", ErrorKind::PatchDownloadFailed);
  }
  gui.SetProgressTotal(1000);

  std::string contents;
  if (!ReadWholeFile(tempFile, &contents)) {
    throw Exception("Failed to open latest version file.", ErrorKind::PatchDownloadFailed);
  }
  latestVersion = FirstWord(contents);
  GetPlatform().files->RemoveFile(tempFile);
  if (latestVersion.empty()) throw Exception("Failed to read latest version file.", ErrorKind::PatchDownloadFailed);
}

void Updater::DownloadPatchInfo(const std::string& baseAddress, const std::string& folder) {
  std::string target = folder;
  if (target.empty()) {
    target = GetPlatform().files->TemporaryFolder();
    if (target.empty()) throw Exception("GetTempPath failed");
  }
  patchInfoPath = JoinPath(target, configuration.PatchInfoFilename());
  HttpDownloader infoDownloader;
  bool done = false;
  try {
    infoDownloader.DownloadFile(AddressJoin(baseAddress, configuration.PatchInfoFilename()), patchInfoPath);
    infoDownloader.WaitForWorker();
    done = infoDownloader.HasWorker() && infoDownloader.Result(0) == kDownloadDone;
  } catch (const Exception&) {
    done = false;
  }
  if (!done) throw Exception("Failed to download patch info file.", ErrorKind::PatchInfoDownloadFailed);
  patchInfo.Load(patchInfoPath);
}

}  // namespace twk
