#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Exception.h"
#include "base/Log.h"
#include "io/Document.h"
#include "io/FileStream.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/PublishedVersion.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "system/ProcessLaunching.h"
#include "ui/Localization.h"
#include "updater/Updater.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Updater";
// The most bytes a latest-version file may have: it holds one word and perhaps a line more.
constexpr int64_t kMaxVersionFileSize = LimitOf(DocumentKind::LatestVersion).maxBytes;
constexpr int kAnimationSteps = 60;
constexpr int kAnimationStepMilliseconds = 50;
constexpr int kAnimationMilliseconds = kAnimationSteps * kAnimationStepMilliseconds;

// Atomic because the wait loop reads it afresh on each step, so a change from another thread
// applies from the next step on.
std::atomic<int64_t> g_animationStepMilliseconds{kAnimationStepMilliseconds};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Guards g_trustedKeyOverride, which is set and read through separate static and free functions.
std::mutex g_keyMutex;
std::optional<std::string> g_trustedKeyOverride;

// Returns a copy made under the lock, so the override can be replaced while the caller still
// parses the old text.
std::string TrustedKeyText() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_trustedKeyOverride ? *g_trustedKeyOverride : Configuration::BuiltInPublicKey();
}

// "2026-12-21 12:05:09 UTC" for seconds since 1970.
std::string UtcTime(int64_t seconds) {
  using namespace std::chrono;
  // Rounding down to the day keeps the clock part between 0 and 24 hours even before 1970: -1
  // gives day 1969-12-31 and 23:59:59, where truncation would give a negative time.
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()));
  return text;
}

// The first bytes of path, up to the limit (fewer when the file is shorter); false when it cannot be
// opened or read.
bool ReadVersionFileStart(FileSystem& files, const std::string& path, std::string* start) {
  constexpr int32_t kLimit = Updater::kVersionFileReadLimit;
  try {
    FileStream file(files);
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

// Takes effect at the next SetUpReleaseSource, which reads the key. An empty line still counts as
// an override: it hides the built-in key and turns verification off.
void Updater::SetTrustedPublicKey(const std::string& publicKeyLine) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_trustedKeyOverride = publicKeyLine;
}

// Leaves one of three states: no key text, so nothing is verified; a key that parsed, so
// signatures are checked; or a key text that did not parse, so VerifyReleaseFile throws for
// whatever it is given. The old key is dropped first, so a second call cannot keep it.
void Updater::SetUpReleaseSource() {
  const std::string base = arguments.updateUrl.empty() ? Configuration::BuiltInUpdateUrl() : arguments.updateUrl;
  // An address from the command line wins over the built-in one. With neither, the configuration
  // keeps the addresses it already has.
  if (!base.empty()) configuration.SetUpdateAddresses(AddressJoin(base, "version.txt"), base, base);
  const std::string key = TrustedKeyText();
  verifyReleases_ = !key.empty();
  releaseKey_.reset();
  if (!verifyReleases_) return;
  releaseKey_ = ParsePublicKey(key);
  // A key that does not read refuses every release rather than trusting any.
  if (!releaseKey_) TWK_LOG(Fatal, kUnit) << "The built-in public key for releases is malformed; no release can be verified.";
}

std::optional<std::string> Updater::VerifyReleaseFile(const std::string& path, const std::string& address,
                                                      const std::string& what, DocumentKind kind) {
  std::string data;
  const DocumentRead read = ReadDocument(files_, path, kind, &data);
  if (!verifyReleases_) {
    if (read.Ok()) return data;
    TWK_LOG(Error, kUnit) << read.refusal;
    return std::nullopt;
  }
  if (!releaseKey_) throw Exception("The public key for releases is malformed, so " + what + " cannot be verified.", ErrorKind::ReleaseNotVerified);
  const std::string signaturePath = path + kSignatureSuffix;
  if (!address.empty()) {
    HttpDownloader signatureDownloader(files_, platform_.http);
    signatureDownloader.SetCancelToken(&cancel_);
    signatureDownloader.SetRetryListener(RetryReporter());
    bool fetched = false;
    try {
      signatureDownloader.DownloadFile(address + kSignatureSuffix, signaturePath, kMaxSignatureFileSize);
      signatureDownloader.WaitForWorker();
      fetched = signatureDownloader.HasWorker() && signatureDownloader.Result(0) == kDownloadDone;
    } catch (const Exception&) {
      fetched = false;
    }
    if (!fetched) {
      throw Exception(what + " is not signed: " + address + kSignatureSuffix + " could not be downloaded.", ErrorKind::ReleaseNotVerified);
    }
  }
  std::string signature;
  if (!ReadDocument(files_, signaturePath, DocumentKind::Signature, &signature).Ok()) {
    throw Exception(what + " is not signed: its signature is missing or too large.", ErrorKind::ReleaseNotVerified);
  }
  if (!read.Ok()) throw Exception(what + " cannot be read to check its signature: " + read.refusal, ErrorKind::ReleaseNotVerified);
  try {
    const std::string comment = VerifyReleaseSignature(*releaseKey_, data, signature, what);
    const std::optional<int64_t> signedAt = SignatureTimestamp(comment);
    TWK_LOG(Info, kUnit) << "Signature of " << what << " verified" << (signedAt ? ", signed " + UtcTime(*signedAt) : "") << ".";
    return data;
  } catch (const Exception& error) {
    throw Exception(error.Message(), ErrorKind::ReleaseNotVerified);
  }
}

std::string Updater::VerifiedDescription(const std::string& path, const std::string& address, const std::string& what) {
  std::optional<std::string> contents = VerifyReleaseFile(path, address, what, DocumentKind::Description);
  if (!contents) throw Exception("Failed to load patch info file.");
  return std::move(*contents);
}

// Equal versions need no update. An empty installed version sorts before any other, so it does.
bool Updater::NeedsUpdate(const std::string& installedVersion, const std::string& latestVersion) {
  // Byte-wise, unsigned: std::string's ordering compares chars through char_traits<char>, which
  // compares as unsigned char.
  return installedVersion.compare(latestVersion) < 0;
}

std::string Updater::PatchName(const std::string& version) { return PatchFolderName(version); }

std::string Updater::BuildName(const std::string& version) { return BuildFolderName(version); }

std::string Updater::PatchAddress(const std::string& version) const {
  return AddressJoin(configuration.PatchUrl(), PatchName(version));
}

std::string Updater::BuildAddress(const std::string& version) const {
  return AddressJoin(configuration.CompleteInstallUrl(), BuildName(version));
}

// Gives "600000" for " 600000\r\n", and an empty string for text that is empty or all blanks,
// since both searches then stop at the end.
std::string Updater::FirstWord(const std::string& text) {
  const auto begin = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto end = std::find_if(begin, text.end(), IsBlank);
  return std::string(begin, end);
}

// Returns an empty string for unusable text after logging the reason; ReadLatestVersionFile turns
// that into an exception.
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

std::string Updater::ReadLatestVersionFile(FileSystem& files, const std::string& path) {
  std::string start;
  if (!ReadVersionFileStart(files, path, &start)) {
    throw Exception("Failed to open latest version file.", ErrorKind::PatchDownloadFailed);
  }
  return LatestVersionOf(start);
}

std::string Updater::LatestVersionOf(const std::string& contents) {
  std::string version = LatestVersionIn(contents.substr(0, static_cast<size_t>(kVersionFileReadLimit)));
  if (version.empty()) throw Exception("Failed to read latest version file.", ErrorKind::PatchDownloadFailed);
  return version;
}

void Updater::CheckLatestVersion() {
  if (!verifyReleases_ && !unverifiedReported_) {
    TWK_LOG(Warning, kUnit) << "Releases are not verified: this build has no public key to check their signatures with.";
    unverifiedReported_ = true;
  }
  gui.SetStatusText(GetText("INSTALLER_RETRIEVING_VERSION_STATUS"));
  const std::string tempFile = MakeTempFileName(files_);
  HttpDownloader versionDownloader(files_, platform_.http);
  // The run's cancel (a quit, a request to end the process) ends the check and its retries.
  versionDownloader.SetCancelToken(&cancel_);
  versionDownloader.SetRetryListener(RetryReporter());
  try {
    versionDownloader.DownloadFile(configuration.LatestVersionUrl(), tempFile, kMaxVersionFileSize);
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
  if (IsCancelled()) throw Exception("User cancelled during version check.", ErrorKind::Aborted);
  if (versionDownloader.Result(0) != kDownloadDone) {
    throw DownloadException("Failed to download latest version file.", ErrorKind::PatchDownloadFailed,
                            versionDownloader.Failure());
  }
  gui.SetProgressTotal(1000);
  // A retry may have shown its notice in the meantime.
  gui.SetStatusText(GetText("INSTALLER_RETRIEVING_VERSION_STATUS"));

  // The version is read from the very bytes whose signature was checked.
  std::optional<std::string> contents;
  try {
    contents = VerifyReleaseFile(tempFile, configuration.LatestVersionUrl(), "version.txt", DocumentKind::LatestVersion);
  } catch (const Exception&) {
    files_.RemoveFile(tempFile);
    files_.RemoveFile(tempFile + kSignatureSuffix);
    throw;
  }
  files_.RemoveFile(tempFile + kSignatureSuffix);
  files_.RemoveFile(tempFile);
  latestVersion.clear();
  if (!contents) throw Exception("Failed to open latest version file.", ErrorKind::PatchDownloadFailed);
  latestVersion = LatestVersionOf(*contents);
}

std::string Updater::PlanFilePath(const char* kind, const std::string& version) {
  const std::string folder = files_.TemporaryFolder();
  if (folder.empty()) throw Exception("GetTempPath failed");
  const std::string path = JoinPath(folder, "twk_" + std::string(kind) + "_" + version + ".xml");
  planFiles_.push_back(path);
  return path;
}

void Updater::FetchDescription(const std::string& baseAddress, const std::string& path, const std::string& version,
                               const char* kind, PatchInfoFile& description) {
  const std::string address = AddressJoin(baseAddress, configuration.PatchInfoFilename());
  HttpDownloader infoDownloader(files_, platform_.http);
  infoDownloader.SetCancelToken(&cancel_);
  infoDownloader.SetRetryListener(RetryReporter());
  bool done = false;
  try {
    infoDownloader.DownloadFile(address, path, kMaxSignedFileSize);
    infoDownloader.WaitForWorker();
    done = infoDownloader.HasWorker() && infoDownloader.Result(0) == kDownloadDone;
  } catch (const Exception&) {
    done = false;
  }
  if (IsCancelled()) throw Exception("User cancelled while fetching " + address + ".", ErrorKind::Aborted);
  if (!done) {
    throw DownloadException("Failed to download patch info file.", ErrorKind::PatchInfoDownloadFailed,
                            infoDownloader.Failure());
  }
  const std::string what = std::string("the description of the ") + kind + " " + version;
  // Parsed from the bytes whose signature was checked, not read again.
  description.LoadText(VerifiedDescription(path, address, what), PatchInfoPaths::Confined, path);
  // The signature binds the bytes; the statements bind them to this folder, so that a signed
  // description of another release served here is refused like a bad signature.
  const std::string problem = StatedReleaseProblem(description.Manifest(), version, kind, verifyReleases_);
  if (!problem.empty()) throw Exception(what + " at " + address + " is refused: " + problem + ".", ErrorKind::ReleaseNotVerified);
}

}  // namespace twk
