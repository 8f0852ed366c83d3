#include "twk-mkpatch/Publisher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "io/Exception.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/PublishedVersion.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "patch/PatchInfoFile.h"
#include "download/ReleaseSignature.h"
#include "twk-mkpatch/FileBytes.h"
#include "twk-mkpatch/JobPool.h"
#include "twk-mkpatch/ProgressBar.h"
#include "twk-mkpatch/ReleaseSigning.h"
#include "twk-mkpatch/TreeScan.h"
#include "twk-mkpatch/Verification.h"

namespace twk::mkpatch {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
// The delta window: smaller ones decode faster, larger ones make smaller patches.
constexpr int64_t kSmallestDeltaWindow = int64_t{1} << 14;
constexpr int64_t kLargestDeltaWindow = int64_t{1} << 24;

RegistryHive HiveNamed(const std::string& name) {
  if (name == "HKEY_LOCAL_MACHINE") return RegistryHive::LocalMachine;
  if (name == "HKEY_CURRENT_USER") return RegistryHive::CurrentUser;
  if (name == "HKEY_USERS") return RegistryHive::Users;
  return RegistryHive::None;
}

// A hint for two numbers that compare other than their values do.
std::string OrderHint(const std::string& a, const std::string& b) {
  auto digits = [](const std::string& t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos; };
  if (digits(a) && digits(b) && a.size() != b.size()) {
    return " The updater compares versions as byte strings, not as numbers: 1000000 sorts before 999999, so a "
           "version with more digits needs a larger first digit (or every version the same number of digits).";
  }
  return " The updater compares versions as byte strings.";
}

void CheckOptions(const PublishOptions& opts) {
  std::string problem = VersionProblem(opts.version);
  if (!problem.empty()) throw Exception("The version " + opts.version + " cannot be published: " + problem + ".");
  if (!opts.oldVersion.empty()) {
    problem = VersionProblem(opts.oldVersion);
    if (!problem.empty()) throw Exception("The old version " + opts.oldVersion + " is not a version: " + problem + ".");
  }
  problem = NameProblem(PublishedFolderName(opts.mode, opts.version));
  if (!problem.empty()) throw Exception("The version " + opts.version + " cannot name a folder: " + problem + ".");
  if (HiveNamed(opts.hive) == RegistryHive::None) {
    throw Exception("Unknown registry hive " + opts.hive + ": use HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_USERS.");
  }
  if (opts.registryPath.empty()) throw Exception("The registry path must not be empty.");
  if (opts.archiveSize < 1) throw Exception("The archive size must be at least one byte.");
  if (opts.deltaWindow < kSmallestDeltaWindow || opts.deltaWindow > kLargestDeltaWindow) {
    throw Exception("The delta window must lie between 16 KiB and 16 MiB.");
  }
  if (opts.preset > 9) throw Exception("The LZMA preset must lie between 0 and 9.");
  if (opts.jobs < 1) throw Exception("The number of jobs must be at least 1.");
}

// The version in outDir/version.txt, read as the updater reads it, or empty when there is none.
std::string PublishedVersion(const std::string& outDir) {
  std::string contents;
  if (!ReadWholeFile(JoinPath(outDir, "version.txt"), &contents)) return std::string();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const auto begin = std::find_if_not(contents.begin(), contents.end(), blank);
  return std::string(begin, std::find_if(begin, contents.end(), blank));
}

// Refuses, before any work, a version that players would never be offered or that would take
// them backwards; with --no-version-file the publisher stages a folder, so it is only told.
// Returns the version OLD is recorded as.
std::string CheckVersionOrder(const PublishOptions& opts, std::vector<std::string>* warnings) {
  const std::string published = PublishedVersion(opts.outDir);
  if (!published.empty() && opts.version.compare(published) < 0) {
    const std::string message = "The version " + opts.version + " sorts before " + published +
                                ", the version in " + JoinPath(opts.outDir, "version.txt") +
                                ": an updater at " + published + " would never take it." +
                                OrderHint(opts.version, published);
    if (opts.writeVersionFile) throw Exception(message);
    warnings->push_back(message);
  }
  if (opts.mode != PublishMode::Patch) return std::string();
  if (opts.oldVersion.empty()) {
    // version.txt names OLD's version until this version is published; when it names this one
    // already (the build went first, or the patch is made again), OLD's version is not known.
    return opts.version.compare(published) > 0 && VersionProblem(published).empty() ? published : std::string();
  }
  if (opts.version.compare(opts.oldVersion) <= 0) {
    throw Exception("The patch to " + opts.version + " would be made from version " + opts.oldVersion +
                    (opts.version == opts.oldVersion ? ", the same version" : ", which sorts after it") +
                    ": an installation at " + opts.oldVersion + " would never take it." +
                    OrderHint(opts.version, opts.oldVersion));
  }
  return opts.oldVersion;
}

// The reason the last failed call of the file system gave. The POSIX file system leaves errno
// as its failing call set it.
std::string LastReason() {
  const int error = errno;
  return error != 0 ? std::string(std::strerror(error)) : std::string("reason unknown");
}

void CheckDistinctTrees(const PublishOptions& opts) {
  std::error_code ignored;
  const std::filesystem::path oldTree = std::filesystem::weakly_canonical(opts.oldRoot, ignored);
  const std::filesystem::path newTree = std::filesystem::weakly_canonical(opts.newRoot, ignored);
  if (oldTree == newTree) {
    throw Exception("--old and --new name the same folder (" + opts.newRoot + "): a patch needs two build trees.");
  }
}

// A fresh folder beside the output, removed with everything in it unless Release is called.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& outDir) {
    FileSystem& files = *GetPlatform().files;
    // The unique file reserves the name; the folder takes its place.
    errno = 0;
    path_ = files.CreateUniqueFile(outDir, ".twk-mkpatch-");
    if (path_.empty() || !files.RemoveFile(path_) || !files.MakeDirectories(path_)) {
      throw Exception("Cannot create a working folder in " + outDir + ": " + LastReason());
    }
  }
  ~StagingFolder() {
    if (!path_.empty()) GetPlatform().files->RemoveTree(path_);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void MakeFolder(const std::string& path) {
  errno = 0;
  if (!GetPlatform().files->MakeDirectories(path)) throw Exception("Cannot create the folder " + path + ": " + LastReason());
}

}  // namespace

std::string PublishedFolderName(PublishMode mode, const std::string& version) {
  return mode == PublishMode::Patch ? "patch_581582_" + version : "build_" + version;
}

int64_t SpaceRequirementOf(const PackedPatch& packed) {
  int64_t staged = 0;
  int64_t largestDelta = 0;
  for (const PackedEntry& entry : packed.entries) {
    staged += entry.targetSize;
    if (entry.kind == EntryKind::Diff) largestDelta = std::max(largestDelta, entry.payloadSize);
  }
  int64_t bytes = packed.archiveBytes + staged + largestDelta;
  return (bytes + kMiB - 1) / kMiB * kMiB;
}

namespace {

// Output inside a tree would be part of that tree the next time it is published.
void CheckOutputOutsideTree(const std::string& outDir, const std::string& root, const char* label) {
  if (root.empty()) return;
  std::error_code ignored;
  const std::filesystem::path out = std::filesystem::weakly_canonical(outDir, ignored);
  const std::filesystem::path tree = std::filesystem::weakly_canonical(root, ignored);
  auto o = out.begin();
  for (auto t = tree.begin(); t != tree.end(); ++t, ++o) {
    if (t->empty()) continue;  // the trailing "" of a path that ends in a separator
    if (o == out.end() || *o != *t) return;
  }
  throw Exception("The output folder must lie outside the " + std::string(label) + " tree: " + outDir);
}

// The manifest of NEW, the OLD file of every delta and every archive written into folder, each
// with its size and SHA-256, hashed on opts.jobs threads.
PatchManifest DescribeBytes(const PublishOptions& opts, const BuildTree& newTree, const PackedPatch& packed,
                            const std::string& folder, const std::string& baseVersion, ProgressBar& progress) {
  struct Job {
    std::string path;  // on disk
    std::map<std::string, FileIdentity>* into;
    std::string key;
  };
  PatchManifest manifest;
  manifest.version = opts.version;
  manifest.kind = opts.mode == PublishMode::Patch ? PatchManifest::kPatchKind : PatchManifest::kBuildKind;
  manifest.baseVersion = baseVersion;
  manifest.hasManifest = true;
  std::vector<Job> jobs;
  uint64_t total = 0;
  for (const TreeFile& file : newTree.files) {
    jobs.push_back({JoinPath(opts.newRoot, file.path), &manifest.files, file.path});
    total += static_cast<uint64_t>(file.size);
  }
  for (const PackedEntry& entry : packed.entries) {
    if (entry.kind != EntryKind::Diff) continue;
    jobs.push_back({JoinPath(opts.oldRoot, entry.path), &manifest.deltaSources, entry.path});
    total += static_cast<uint64_t>(GetPlatform().files->FileSize(jobs.back().path).value_or(0));
  }
  for (const std::string& archive : packed.archives) {
    jobs.push_back({JoinPath(folder, archive), &manifest.archives, archive});
    total += static_cast<uint64_t>(GetPlatform().files->FileSize(jobs.back().path).value_or(0));
  }
  // The maps get their keys here, so that the workers only fill in values.
  std::vector<FileIdentity*> slots;
  for (const Job& job : jobs) slots.push_back(&(*job.into)[job.key]);
  progress.Start("Hashing", total);
  RunJobs(jobs.size(), opts.jobs, [&](size_t i) {
    *slots[i] = IdentityOf(jobs[i].path);
    progress.Add(static_cast<uint64_t>(slots[i]->size));
  });
  progress.Finish();
  return manifest;
}

}  // namespace

PublishSummary Publish(const PublishOptions& opts, ProgressBar& progress) {
  CheckOptions(opts);
  PublishSummary summary;
  if (opts.mode == PublishMode::Patch) CheckDistinctTrees(opts);
  // Read before any work, so that a key that cannot sign stops the run at once.
  std::optional<SigningSecretKey> signingKey;
  if (!opts.signingKeyFile.empty()) signingKey = LoadSecretKey(opts.signingKeyFile);
  const int64_t signedAt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CheckOutputOutsideTree(opts.outDir, opts.newRoot, "NEW");
  if (opts.mode == PublishMode::Patch) CheckOutputOutsideTree(opts.outDir, opts.oldRoot, "OLD");
  summary.baseVersion = CheckVersionOrder(opts, &summary.warnings);
  FileSystem& files = *GetPlatform().files;
  BuildTree newTree = ScanTree(opts.newRoot, "NEW");
  PatchPlan plan;
  if (opts.mode == PublishMode::Patch) {
    plan = PlanChanges(ScanTree(opts.oldRoot, "OLD"), newTree);
  } else {
    plan = PlanBuild(newTree);
  }

  const std::string name = PublishedFolderName(opts.mode, opts.version);
  summary.folder = JoinPath(opts.outDir, name);
  if (files.PathExists(opts.outDir) && !files.IsDirectory(opts.outDir)) {
    throw Exception("The output is not a folder: " + opts.outDir);
  }
  if (files.PathExists(summary.folder) && !opts.force) {
    throw Exception("The output folder already holds version " + opts.version + ": " + summary.folder +
                    " (use --force to replace it).");
  }
  // An output folder made by this run goes again when the run fails.
  struct MadeFolder {
    std::string path;
    bool keep = false;
    ~MadeFolder() {
      if (!path.empty() && !keep) GetPlatform().files->RemoveEmptyDirectory(path);
    }
  } madeOut;
  if (!files.IsDirectory(opts.outDir)) {
    MakeFolder(opts.outDir);
    madeOut.path = opts.outDir;
  }

  StagingFolder staging(opts.outDir);
  const std::string result = JoinPath(staging.Path(), name);
  const std::string work = JoinPath(staging.Path(), "work");
  MakeFolder(result);
  MakeFolder(work);

  PackingOptions packing;
  packing.oldRoot = opts.mode == PublishMode::Patch ? opts.oldRoot : std::string();
  packing.newRoot = opts.newRoot;
  packing.workFolder = work;
  packing.outputFolder = result;
  packing.archiveSize = opts.archiveSize;
  packing.deltaWindow = opts.deltaWindow;
  packing.preset = opts.preset;
  packing.jobs = opts.jobs;
  PackedPatch packed = PackEntries(plan, packing, progress);

  PatchInfoContent description;
  description.manifest = DescribeBytes(opts, newTree, packed, result, summary.baseVersion, progress);
  for (const PackedEntry& entry : packed.entries) {
    (entry.kind == EntryKind::Diff ? description.diffFiles : description.newFiles).push_back({entry.path, entry.archive});
  }
  description.deletedFiles = plan.deletedFiles;
  description.deletedDirectories = plan.deletedDirectories;
  description.newDirectories = plan.newDirectories;
  description.hive = HiveNamed(opts.hive);
  description.registryPath = opts.registryPath;
  description.spaceRequirement = SpaceRequirementOf(packed);
  if (!WritePatchDescription(JoinPath(result, "patchinfo.xml"), description)) {
    throw Exception("Cannot write " + JoinPath(result, "patchinfo.xml"));
  }
  if (signingKey) SignFile(*signingKey, JoinPath(result, "patchinfo.xml"), signedAt);

  VerificationInput check;
  check.folder = result;
  check.oldRoot = packing.oldRoot;
  check.newRoot = opts.newRoot;
  check.workFolder = work;
  check.jobs = opts.jobs;
  try {
    VerifyPublished(check, plan, packed, progress);
  } catch (const Exception& e) {
    throw Exception("The written " + name + " does not rebuild the NEW tree, so nothing was published: " + e.Message());
  }
  files.RemoveTree(work);

  // With --force the folder it replaces stays in the staging folder until the new one is in place.
  if (files.PathExists(summary.folder) &&
      !files.RenameReplacing(summary.folder, JoinPath(staging.Path(), "replaced"))) {
    throw Exception("Cannot move the old " + summary.folder + " out of the way.");
  }
  if (!files.RenameReplacing(result, summary.folder)) {
    files.RenameReplacing(JoinPath(staging.Path(), "replaced"), summary.folder);
    throw Exception("Cannot move " + name + " into " + opts.outDir);
  }
  madeOut.keep = true;
  if (opts.writeVersionFile) {
    const std::string versionFile = JoinPath(opts.outDir, "version.txt");
    const std::string contents = opts.version + "\n";
    // The signature goes first: a reader between the two writes sees a mismatch it refuses, never
    // an unsigned new version. Without a key, an old signature would only contradict the new file.
    if (signingKey) {
      if (!WriteFileAtomically(versionFile + kSignatureSuffix, SignRelease(*signingKey, contents, "version.txt", signedAt))) {
        throw Exception("Cannot write " + versionFile + kSignatureSuffix);
      }
    } else {
      files.RemoveFile(versionFile + kSignatureSuffix);
    }
    if (!WriteFileAtomically(versionFile, contents)) throw Exception("Cannot write " + versionFile);
  }

  summary.changedFiles = static_cast<int64_t>(plan.common.size()) - packed.unchangedFiles;
  summary.addedFiles = static_cast<int64_t>(plan.added.size());
  summary.deltaEntries = static_cast<int64_t>(description.diffFiles.size());
  summary.wholeEntries = static_cast<int64_t>(description.newFiles.size());
  summary.deletedFiles = static_cast<int64_t>(description.deletedFiles.size());
  summary.deletedDirectories = static_cast<int64_t>(description.deletedDirectories.size());
  summary.newDirectories = static_cast<int64_t>(description.newDirectories.size());
  summary.archives = static_cast<int64_t>(packed.archives.size());
  for (const TreeFile& file : newTree.files) summary.newTreeBytes += file.size;
  if (opts.mode == PublishMode::Patch && summary.deltaEntries + summary.wholeEntries + summary.deletedFiles +
                                                 summary.deletedDirectories + summary.newDirectories ==
                                             0) {
    summary.warnings.push_back("OLD and NEW hold the same files and folders: the patch changes nothing.");
  }
  std::optional<int64_t> descriptionSize = files.FileSize(JoinPath(summary.folder, "patchinfo.xml"));
  summary.publishedBytes = packed.archiveBytes + descriptionSize.value_or(0);
  summary.spaceRequirement = description.spaceRequirement;
  return summary;
}

}  // namespace twk::mkpatch
