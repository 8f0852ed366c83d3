// twk-check-release (run as twk-tool check-release): fetches a published release as a player's
// updater would and names every piece a player at any published version would miss or refuse. It is
// a program of its own so that only it loads the HTTP transport's libraries, which would weigh more
// than the rest of twk-tool's start.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "data/Configuration.h"
#include "download/HttpDownloader.h"
#include "download/HttpFetch.h"
#include "download/ReleaseSignature.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/ManifestFile.h"
#include "patch/PatchInfoFile.h"
#include "patch/PublishedVersion.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"
#include "platform/Platform.h"
#include "platform/ProgramArguments.h"
#include "updater/UpdatePlan.h"

namespace twk::check {
namespace {

constexpr const char* kUsage = "usage: twk-tool check-release URL [--public-key KEY]\n";
constexpr const char* kHelp =
    "\n"
    "Fetches the release published at URL (http://, https://, or a folder) the way a player's\n"
    "updater does and checks everything a player at any published version needs: version.txt and\n"
    "its signature, the complete build of that version, and the chain of patches back from it by\n"
    "their base versions as far as it is published: each description's signature, that it states\n"
    "the version and kind of the folder it is in, and the size and SHA-256 of every archive.\n"
    "\n"
    "  --public-key KEY   the minisign public key releases are signed with: a key file, or its\n"
    "                     base64 line (by default the key built into the updater, if any; without\n"
    "                     one, signatures are not checked)\n"
    "\n"
    "Exit status: 0 when everything verifies; 1 when anything is missing or wrong (each piece is\n"
    "named on standard output); 2 for a command line that cannot be run.\n";

// The latest-version file holds one word and perhaps a line more.
constexpr int64_t kMostVersionFileBytes = 64 * 1024;
// An archive whose description states no size (the original form) is fetched up to this many
// bytes, so that a server cannot fill the disk.
constexpr int64_t kMostUnstatedArchiveBytes = int64_t{64} << 30;

// A folder of its own in the temporary folder for what is fetched, removed with everything in it.
class FetchFolder {
 public:
  explicit FetchFolder(FileSystem& files) : files_(files) {
    const std::string temporary = files.TemporaryFolder();
    if (!temporary.empty()) path_ = files.CreateUniqueFile(temporary, "twk-check-");
    if (path_.empty() || !files.RemoveFile(path_) || !files.MakeDirectories(path_)) {
      throw Exception("Cannot create a folder for the fetched files in the temporary folder.");
    }
  }
  ~FetchFolder() { files_.RemoveTree(path_); }
  FetchFolder(const FetchFolder&) = delete;
  FetchFolder& operator=(const FetchFolder&) = delete;
  std::string File(const std::string& name) const { return JoinPath(path_, name); }

 private:
  FileSystem& files_;
  std::string path_;
};

// text ending in a full stop.
std::string Sentence(const std::string& text) { return !text.empty() && text.back() == '.' ? text : text + "."; }

class ReleaseChecker {
 public:
  // Fetches through files and, for web addresses, http (none where base is a folder).
  ReleaseChecker(FileSystem& files, HttpTransport* http, std::string base, std::optional<SigningPublicKey> key)
      : files_(files), http_(http), base_(std::move(base)), key_(key), fetched_(files) {}

  // Returns the exit status.
  int Run() {
    if (!key_) Note("no public key: signatures are not checked");
    const std::optional<std::string> version = CheckVersionFile();
    if (version) {
      std::optional<PatchManifest> build = CheckFolder(BuildFolderName(*version), *version, PatchManifest::kBuildKind, true);
      CheckChain(*version, build);
    }
    if (problems_ == 0) {
      std::cout << "OK: the release " << version.value_or("") << " at " << base_ << " verifies.\n";
      return 0;
    }
    std::cout << problems_ << (problems_ == 1 ? " problem" : " problems") << " found at " << base_ << ".\n";
    return 1;
  }

 private:
  void Problem(const std::string& text) {
    ++problems_;
    std::cout << "FAIL: " << text << "\n";
  }
  void Note(const std::string& text) { std::cout << "note: " << text << "\n"; }
  void Good(const std::string& text) { std::cout << "ok: " << text << "\n"; }

  // Fetches name (below base) into the fetch folder as a player's download worker does: at most
  // maxSize bytes, and when expected is given, exactly those bytes. Empty when it failed; why says
  // what went wrong.
  std::optional<std::string> Fetch(const std::string& name, int64_t maxSize, const FileIdentity* expected,
                                   std::string* why) {
    DownloadJob job;
    job.address = AddressJoin(base_, name);
    // A folder per fetch keeps the file's own name, which the download worker's refusals name.
    const std::string folder = fetched_.File(std::to_string(++fetches_));
    if (!files_.MakeDirectories(folder)) {
      *why = "cannot create the folder " + folder;
      return std::nullopt;
    }
    job.destination = JoinPath(folder, FileNameOf(name));
    job.maxSize = maxSize;
    if (expected != nullptr) {
      job.expectedSize = expected->size;
      job.expectedSha256 = expected->sha256;
    }
    HttpDownloader downloader(files_, http_);
    // A retried download waits up to half a minute between tries: say so once a try, so that a
    // pipeline's log shows why the check is slow rather than a silent wait.
    int announced = 0;
    downloader.SetRetryListener([&](const std::string&, const RetryNotice& notice) {
      if (notice.attempt == announced || notice.pause.count() <= 0) return;
      announced = notice.attempt;
      std::cout << "retry: " << name << ": retrying in " << (notice.pause.count() + 999) / 1000 << " s (attempt "
                << notice.attempt << " of " << notice.attempts << "): " << notice.reason << std::endl;
    });
    try {
      downloader.Start({job});
    } catch (const Exception& e) {
      *why = e.Message();
      return std::nullopt;
    }
    downloader.WaitForWorker();
    if (!downloader.HasWorker() || downloader.Result(0) != kDownloadDone) {
      const std::string refusal = downloader.HasWorker() ? downloader.Refusal() : std::string();
      *why = refusal.empty() ? "it could not be fetched from " + job.address : refusal;
      files_.RemoveFile(job.destination);
      return std::nullopt;
    }
    return job.destination;
  }

  // Checks the signature of the fetched file at path, published as name; false after a problem.
  bool CheckSignature(const std::string& path, const std::string& name) {
    if (!key_) return true;
    std::string why;
    const std::optional<std::string> signature = Fetch(name + kSignatureSuffix, kMaxSignatureFileSize, nullptr, &why);
    if (!signature) {
      Problem(name + " is not signed: " + Sentence(why));
      return false;
    }
    std::string data, text;
    const std::optional<int64_t> size = files_.FileSize(path);
    if (!size || *size > kMaxSignedFileSize || !ReadWholeFile(files_, path, &data) ||
        !ReadWholeFile(files_, *signature, &text)) {
      Problem(name + " cannot be read to check its signature.");
      return false;
    }
    try {
      VerifyReleaseSignature(*key_, data, text, name);
    } catch (const Exception& e) {
      Problem(name + ": " + e.Message());
      return false;
    }
    return true;
  }

  std::optional<std::string> CheckVersionFile() {
    std::string why;
    const std::optional<std::string> path = Fetch("version.txt", kMostVersionFileBytes, nullptr, &why);
    if (!path) {
      Problem("version.txt: " + Sentence(why));
      return std::nullopt;
    }
    std::string text;
    if (!ReadWholeFile(files_, *path, &text)) {
      Problem("version.txt cannot be read.");
      return std::nullopt;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0;
    while (begin < text.size() && blank(text[begin])) ++begin;
    size_t end = begin;
    while (end < text.size() && !blank(text[end])) ++end;
    const std::string version = text.substr(begin, end - begin);
    const std::string problem = VersionProblem(version);
    if (!problem.empty()) {
      Problem("version.txt names no version an updater takes: " + problem + ".");
      return std::nullopt;
    }
    if (!CheckSignature(*path, "version.txt")) return std::nullopt;
    Good("version.txt names " + version + (key_ ? ", signed" : ""));
    return version;
  }

  // Checks folder's description (its signature, that it states version and kind) and every
  // archive it names. A folder that cannot be fetched is a problem when required, else nothing
  // (the caller says what that means). Returns the description's manifest when it was read.
  std::optional<PatchManifest> CheckFolder(const std::string& folder, const std::string& version, const char* kind,
                                           bool required) {
    std::string why;
    const std::optional<std::string> path = Fetch(folder + "/patchinfo.xml", kMaxSignedFileSize, nullptr, &why);
    if (!path) {
      if (required) Problem(folder + "/patchinfo.xml: " + Sentence(why));
      return std::nullopt;
    }
    const bool signedWell = CheckSignature(*path, folder + "/patchinfo.xml");
    PatchInfoFile description;
    try {
      description.Load(files_, *path);
    } catch (const Exception& e) {
      Problem(folder + "/patchinfo.xml: " + e.Message());
      return std::nullopt;
    }
    const PatchManifest& manifest = description.Manifest();
    int bad = 0;
    // The updater's own rule: with a key a description must state the version and kind of its folder.
    const std::string stated = StatedReleaseProblem(manifest, version, kind, key_.has_value());
    if (!stated.empty()) {
      Problem(folder + "/patchinfo.xml: " + Sentence(stated));
      ++bad;
    } else if (manifest.version.empty() || manifest.kind.empty()) {
      Note(folder + "/patchinfo.xml does not state its version and kind");
    }
    std::set<std::string> archives;
    for (const std::string& archive : description.ArchiveNames()) archives.insert(archive);
    for (const auto& [archive, identity] : manifest.archives) archives.insert(archive);
    int64_t bytes = 0;
    for (const std::string& archive : archives) {
      const FileIdentity* expected = manifest.FindArchive(archive);
      if (expected == nullptr && !manifest.archives.empty()) {
        Problem(folder + "/" + archive + " has no size and SHA-256 in the description.");
        ++bad;
        continue;
      }
      // Archives can take long: the terminal hears of each one before it is fetched.
      std::cerr << "fetching " << folder << "/" << archive;
      if (expected != nullptr) std::cerr << " (" << expected->size << " bytes)";
      std::cerr << "\n";
      const std::optional<std::string> fetched =
          Fetch(folder + "/" + archive, expected != nullptr ? -1 : kMostUnstatedArchiveBytes, expected, &why);
      if (!fetched) {
        Problem(folder + "/" + archive + ": " + Sentence(why));
        ++bad;
        continue;
      }
      bytes += files_.FileSize(*fetched).value_or(0);
      if (archive == kManifestArchiveName && manifest.treeDigest) {
        // The tree a patch leads to must be the one its description states the digest of.
        try {
          ReadManifestArchive(files_, *fetched, manifest, DirectoryOf(*fetched), nullptr);
        } catch (const Exception& error) {
          Problem(folder + "/" + archive + ": " + Sentence(error.Message()));
          ++bad;
        }
      }
      files_.RemoveFile(*fetched);
    }
    archives.erase(kManifestArchiveName);
    if (manifest.archives.empty() && !archives.empty()) {
      Note(folder + "'s archives are not checked against digests: its description states none");
    }
    if (signedWell && bad == 0) {
      Good(folder + ": " + std::to_string(archives.size()) + (archives.size() == 1 ? " archive, " : " archives, ") +
           std::to_string(bytes) + " bytes" + (manifest.baseVersion.empty() ? "" : ", from " + manifest.baseVersion));
    }
    return manifest;
  }

  // Walks the patches back from version by their base versions, as far as they are published.
  void CheckChain(const std::string& latest, const std::optional<PatchManifest>& build) {
    std::string version = latest;
    for (int link = 0;; ++link) {
      if (link == static_cast<int>(kMaxChainLinks)) {
        Note("updaters follow at most " + std::to_string(kMaxChainLinks) + " patches; players at " + version +
             " or before are brought up by build_" + latest);
        return;
      }
      const std::string folder = PatchFolderName(version);
      const std::optional<PatchManifest> patch = CheckFolder(folder, version, PatchManifest::kPatchKind, false);
      if (!patch) {
        Note(folder + " is not published: players before " + version + " are brought up by build_" + latest);
        return;
      }
      if (link == 0 && build && build->treeDigest && patch->treeDigest && build->treeDigest != patch->treeDigest) {
        Problem(folder + " and build_" + latest + " do not end at the same files.");
      }
      if (patch->baseVersion.empty()) {
        Note(folder + " states no base version: the chain ends there");
        return;
      }
      if (patch->baseVersion.compare(version) >= 0 || !VersionProblem(patch->baseVersion).empty()) {
        Problem(folder + " starts from " + patch->baseVersion + ", which does not sort before " + version + ".");
        return;
      }
      version = patch->baseVersion;
    }
  }

  FileSystem& files_;
  HttpTransport* http_;
  std::string base_;
  std::optional<SigningPublicKey> key_;
  FetchFolder fetched_;
  int fetches_ = 0;
  int problems_ = 0;
};

// files reads and writes what is checked; webTransport gives the HTTP transport, asked for only when
// the release is at a web address, so that a check of a folder never loads its libraries.
int RunCheckRelease(FileSystem& files, const std::function<HttpTransport*()>& webTransport,
                    const std::vector<std::string>& args) {
  std::string url;
  std::optional<std::string> keyText;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    if (arg == "--public-key" || arg.rfind("--public-key=", 0) == 0) {
      if (arg == "--public-key" && i + 1 == args.size()) {
        std::cerr << "twk-tool check-release: --public-key needs a value\n" << kUsage;
        return 2;
      }
      keyText = arg == "--public-key" ? args[++i] : arg.substr(13);
    } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
      std::cerr << "twk-tool check-release: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else if (url.empty()) {
      url = arg;
    } else {
      std::cerr << "twk-tool check-release: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (url.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<SigningPublicKey> key;
  const std::string text = keyText ? *keyText : Configuration::BuiltInPublicKey();
  if (!text.empty()) {
    std::string contents = text;
    if (keyText && files.PathExists(text) && !ReadWholeFile(files, text, &contents)) {
      std::cerr << "twk-tool check-release: cannot read the public key " << text << "\n";
      return 2;
    }
    key = ParsePublicKey(contents);
    if (!key) {
      std::cerr << "twk-tool check-release: " << text << " is not a minisign public key\n";
      return 2;
    }
  }
  std::string base = url;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  HttpTransport* http = nullptr;
  if (IsWebAddress(base)) {
    http = webTransport();
  } else if (base.rfind("file://", 0) != 0) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::absolute(base, error);
    if (error || !files.IsDirectory(base)) {
      std::cerr << "twk-tool check-release: " << url << " is neither a web address nor a folder\n";
      return 2;
    }
    base = "file://" + folder.string();
  }
  return ReleaseChecker(files, http, base, key).Run();
}

}  // namespace
}  // namespace twk::check

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = twk::ProgramArguments(argc, argv);
  if (arguments.size() == 1 && arguments[0] == "--version") {
    std::cout << "twk-check-release " << TWK_PROGRAM_VERSION << "\n";
    return 0;
  }
  // The composition root: the default platform of this build; the system's HTTP transport joins
  // it only for a release at a web address.
  twk::Platform& platform = twk::DefaultPlatform();
  const auto webTransport = [&platform] {
    twk::UseSystemHttpTransport();
    return platform.http;
  };
  try {
    return twk::check::RunCheckRelease(*platform.files, webTransport, arguments);
  } catch (const twk::Exception& e) {
    std::cerr << "twk-tool check-release: " << e.Message() << "\n";
    return 1;
  }
}
