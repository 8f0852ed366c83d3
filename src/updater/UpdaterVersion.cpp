#include <algorithm>
#include <atomic>
#include <thread>

#include "io/Exception.h"
#include "io/FileStream.h"
#include "io/Path.h"
#include "log/Log.h"
#include "patch/PublishedVersion.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "updater/Updater.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";
constexpr const char* kBaseVersion = "581582";
constexpr int kAnimationSteps = 60;
constexpr int kAnimationStepMilliseconds = 50;
constexpr int kAnimationMilliseconds = kAnimationSteps * kAnimationStepMilliseconds;

std::atomic<int64_t> g_animationStepMilliseconds{kAnimationStepMilliseconds};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first bytes of path, up to the limit (fewer when the file is shorter); false when it cannot be
// opened or read.
bool ReadVersionFileStart(const std::string& path, std::string* start) {
  constexpr int32_t kLimit = Updater::kVersionFileReadLimit;
  try {
    FileStream file;
    file.OpenRead(path);
    start->assign(static_cast<size_t>(kLimit), '\0');
    int32_t filled = 0;
    while (filled < kLimit) {
      const int32_t n = file.Read(start->data() + filled, kLimit - filled);
      if (n <= 0) break;
      filled += n;
    }
    start->resize(static_cast<size_t>(filled));
    return true;
  } catch (const Exception&) {
    return false;
  }
}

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

std::string Updater::LatestVersionIn(const std::string& start) {
  std::string version = FirstWord(start);
  // A word that runs to the end of what was read may go on beyond it.
  const bool cut = start.size() >= static_cast<size_t>(kVersionFileReadLimit) && !IsBlank(start.back());
  const std::string problem =
      cut ? "its first word does not end within " + std::to_string(kVersionFileReadLimit) + " bytes" : VersionProblem(version);
  if (problem.empty()) return version;
  TWK_LOG(Error, kUnit) << "The latest version file holds no version: " << problem;
  return std::string();
}

std::string Updater::ReadLatestVersionFile(const std::string& path) {
  std::string start;
  if (!ReadVersionFileStart(path, &start)) {
    throw Exception("Failed to open latest version file.", ErrorKind::PatchDownloadFailed);
  }
  std::string version = LatestVersionIn(start);
  if (version.empty()) throw Exception("Failed to read latest version file.", ErrorKind::PatchDownloadFailed);
  return version;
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

  latestVersion.clear();
  try {
    latestVersion = ReadLatestVersionFile(tempFile);
  } catch (const Exception&) {
    GetPlatform().files->RemoveFile(tempFile);
    throw;
  }
  GetPlatform().files->RemoveFile(tempFile);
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
