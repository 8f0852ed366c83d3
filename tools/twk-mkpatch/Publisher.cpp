#include "twk-mkpatch/Publisher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "base/Exception.h"
#include "download/ReleaseSignature.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/ManifestFile.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/PublishedVersion.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
#include "twk-mkpatch/ExcludePatterns.h"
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
  if (opts.mode == PublishMode::Patch && opts.oldRoot.empty()) throw Exception("A patch needs the OLD tree.");
  if (opts.oldRoot.empty() && !opts.oldVersion.empty()) throw Exception("The version of OLD is given, but no OLD tree.");
  // The longer of the two names a release makes.
  problem = NameProblem(PublishedFolderName(opts.mode == PublishMode::Build ? PublishMode::Build : PublishMode::Patch,
                                            opts.version));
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
  if (!ReadWholeFile(*GetPlatform().files, JoinPath(outDir, "version.txt"), &contents)) return std::string();
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const auto begin = std::find_if_not(contents.begin(), contents.end(), blank);
  return std::string(begin, std::find_if(begin, contents.end(), blank));
}

// Refuses, before any work, a version that players would never be offered or that would take
// them backwards; with --no-version-file the publisher stages a folder, so it is only told.
// Returns the version OLD is recorded as (for a patch or a release with OLD).
std::string CheckVersionOrder(const PublishOptions& opts, std::vector<std::string>* warnings) {
  const std::string published = PublishedVersion(opts.outDir);
  const std::string versionFile = JoinPath(opts.outDir, "version.txt");
  if (!published.empty() && opts.version.compare(published) < 0) {
    const std::string message = "The version " + opts.version + " sorts before " + published + ", the version in " +
                                versionFile + ": an updater at " + published + " would never take it." +
                                OrderHint(opts.version, published);
    if (opts.writeVersionFile) throw Exception(message);
    warnings->push_back(message);
  }
  const bool makesPatch = opts.mode == PublishMode::Patch || (opts.mode == PublishMode::Release && !opts.oldRoot.empty());
  if (!makesPatch) return std::string();
  if (!opts.oldVersion.empty()) {
    if (opts.version.compare(opts.oldVersion) <= 0) {
      throw Exception("The patch to " + opts.version + " would be made from version " + opts.oldVersion +
                      (opts.version == opts.oldVersion ? ", the same version" : ", which sorts after it") +
                      ": an installation at " + opts.oldVersion + " would never take it." +
                      OrderHint(opts.version, opts.oldVersion));
    }
    return opts.oldVersion;
  }
  // version.txt names OLD's version until this version is published.
  if (opts.version.compare(published) > 0 && VersionProblem(published).empty()) return published;
  if (published == opts.version && opts.mode == PublishMode::Release) {
    throw Exception("Version " + opts.version + " is published already: " + ShownPath(versionFile) +
                    " names it (to publish it again, give --force and --old-version).");
  }
  if (published == opts.version) {
    // The build went first (or the patch is made again): OLD's version is no longer in version.txt,
    // and a patch that does not state it cannot be chained to the versions before it.
    throw Exception(ShownPath(versionFile) + " already names " + opts.version +
                    ", so the version of OLD is not known: give it with --old-version (twk-mkpatch release "
                    "publishes the patch and the build in one run).");
  }
  const std::string unknown = "No version of OLD is known (" + ShownPath(versionFile) +
                              (published.empty() ? " does not exist" : " names a later version") + ")";
  if (opts.mode == PublishMode::Release) throw Exception(unknown + ": give it with --old-version.");
  warnings->push_back(unknown + ": the patch records no base version, so an updater cannot chain it to the "
                                "versions before it. Give it with --old-version.");
  return std::string();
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
    throw Exception("--old and --new name the same folder (" + ShownPath(opts.newRoot) +
                    "): a patch needs two build trees.");
  }
}

// A fresh folder beside the output, removed with everything in it when it goes.
class StagingFolder {
 public:
  explicit StagingFolder(const std::string& outDir) {
    FileSystem& files = *GetPlatform().files;
    // The unique file reserves the name; the folder takes its place.
    errno = 0;
    path_ = files.CreateUniqueFile(outDir, ".twk-mkpatch-");
    if (path_.empty() || !files.RemoveFile(path_) || !files.MakeDirectories(path_)) {
      throw Exception("Cannot create a working folder in " + ShownPath(outDir) + ": " + LastReason());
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
  if (!GetPlatform().files->MakeDirectories(path)) throw Exception("Cannot create the folder " + ShownPath(path) +
                                                                   ": " + LastReason());
}

}  // namespace

std::string PublishedFolderName(PublishMode mode, const std::string& version) {
  return mode == PublishMode::Patch ? PatchFolderName(version) : BuildFolderName(version);
}

namespace {

// The allocation unit of ext4 and of NTFS on volumes up to 16 TB.
constexpr int64_t kBlock = 4096;
// NTFS keeps a 1 KiB record of every file and folder in its master file table.
constexpr int64_t kRecord = 1024;
// Beyond its first 48 KiB a file needs blocks that map its blocks: one per 4 MiB of it with ext2 and
// ext3 indirect blocks, far fewer with extents.
constexpr int64_t kDirectBytes = int64_t{48} << 10;
constexpr int64_t kMappedPerBlock = int64_t{4} << 20;
// A folder's entry for one name, as NTFS indexes it (a header and the file name attribute, the
// name in UTF-16), which is larger than ext4's.
constexpr int64_t kEntryBytes = 88;
// The uninstall record names every file and folder by its absolute path, each in an element of its
// own: this is the room for the element and the installation folder before the relative path.
constexpr int64_t kRecordEntryBytes = 160;
// The index of the files the updater verified, beside the record, names each file on a line: its
// SHA-256 in hexadecimal, five numbers of at most 20 digits and a blank each, then the path.
constexpr int64_t kIndexEntryBytes = 64 + 5 * 21 + 2;
// The journal (PPF.xml and _PPF.xml) and the installation record, each written beside its old copy.
constexpr int64_t kSmallRecords = 4;
// The description's requirement is stated after its size was taken; no number has more digits.
constexpr int64_t kRequirementDigits = 19;

int64_t Blocks(int64_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

int64_t FileOnDisk(int64_t size) {
  int64_t bytes = kRecord + Blocks(size);
  if (size > kDirectBytes) bytes += (1 + size / kMappedPerBlock) * kBlock;
  return bytes;
}

// A folder of the given entries' names, the folder's own record and first block included.
int64_t FolderOnDisk(const std::set<std::string>& names) {
  int64_t entries = 0;
  for (const std::string& name : names) entries += kEntryBytes + 2 * static_cast<int64_t>(name.size());
  return kRecord + Blocks(std::max<int64_t>(entries, 1));
}

}  // namespace

int64_t SpaceRequirementOf(const PackedPatch& packed, const PatchPlan& plan, const BuildTree& newTree,
                           const WorkFileSizes& work) {
  // The working folder holds the description, its signature, the full manifest and its text, the
  // archives and the staging folder.
  const std::string description = "patchinfo.xml";
  std::set<std::string> workNames = {description, description + kSignatureSuffix, "patched"};
  workNames.insert(packed.archives.begin(), packed.archives.end());
  int64_t bytes = FileOnDisk(work.description + kRequirementDigits) + FileOnDisk(kBlock);
  if (work.manifestArchive > 0) {
    workNames.insert({kManifestArchiveName, kManifestEntryName});
    bytes += FileOnDisk(work.manifestArchive) + FileOnDisk(work.manifestText);
  }
  bytes += FolderOnDisk(workNames);
  // The archives' sizes are known only together: each may take one more block of its own.
  bytes += FileOnDisk(packed.archiveBytes) + static_cast<int64_t>(packed.archives.size()) * (kRecord + kBlock);
  // The staging folder ("") holds each staged file below the folders of its path.
  std::map<std::string, std::set<std::string>> staging = {{std::string(), {}}};
  for (const PackedEntry& entry : packed.entries) {
    bytes += FileOnDisk(entry.targetSize);
    std::string path = entry.path;
    for (;;) {
      const std::string folder = DirectoryOf(path);
      // A folder seen before has its own place in its parent already.
      const bool seen = staging.count(folder) > 0;
      staging[folder].insert(FileNameOf(path));
      if (seen) break;
      path = folder;
    }
  }
  for (const auto& [folder, names] : staging) bytes += FolderOnDisk(names);
  // A folder the patch creates in the installation comes to hold what its staged copy holds.
  for (const std::string& folder : plan.newDirectories) {
    const auto staged = staging.find(folder);
    bytes += FolderOnDisk(staged != staging.end() ? staged->second : std::set<std::string>{});
  }
  bytes += kSmallRecords * FileOnDisk(kBlock);
  int64_t record = 0;
  int64_t index = 0;
  for (const TreeFile& file : newTree.files) {
    record += kRecordEntryBytes + static_cast<int64_t>(file.path.size());
    index += kIndexEntryBytes + static_cast<int64_t>(file.path.size());
  }
  for (const std::string& folder : newTree.directories) record += kRecordEntryBytes + static_cast<int64_t>(folder.size());
  bytes += FileOnDisk(record) + FileOnDisk(index);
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
  throw Exception("The output folder must lie outside the " + std::string(label) + " tree: " + ShownPath(outDir));
}

// One patch or build to make: the mode, its plan, and the version its patch starts from.
struct FolderWork {
  PublishMode mode = PublishMode::Build;
  PatchPlan plan;
  std::string baseVersion;
};

// The manifest of NEW, the OLD file of every delta and every archive written into folder, each
// with its size and SHA-256, hashed on opts.jobs threads.
PatchManifest DescribeBytes(const PublishOptions& opts, const FolderWork& work, const BuildTree& newTree,
                            const PackedPatch& packed, const std::string& folder, ProgressBar& progress) {
  struct Job {
    std::string path;  // on disk
    std::map<std::string, FileIdentity>* into;
    std::string key;
  };
  PatchManifest manifest;
  manifest.version = opts.version;
  manifest.kind = work.mode == PublishMode::Patch ? PatchManifest::kPatchKind : PatchManifest::kBuildKind;
  manifest.baseVersion = work.baseVersion;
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
  progress.Start("Hashing", total, jobs.size());
  RunJobs(jobs.size(), opts.jobs, [&](size_t i) {
    *slots[i] = IdentityOf(jobs[i].path);
    progress.Add(static_cast<uint64_t>(slots[i]->size));
  });
  progress.Finish();
  return manifest;
}

// Reads the trees and plans the patch or build; refuses, before anything is written, a NEW tree
// without files (a failed build leaves an empty folder) and a patch that deletes most of OLD.
BuildTree ScanNewTree(const PublishOptions& opts, const ExcludePatterns& excludes) {
  BuildTree tree = ScanTree(opts.newRoot, "NEW", excludes);
  if (tree.files.empty()) {
    throw Exception("The NEW tree holds no files" + std::string(excludes.Empty() ? "" : " that are not excluded") +
                    ": " + ShownPath(opts.newRoot) +
                        ". A release of it would delete the whole installation; is the build complete?");
  }
  return tree;
}

PatchPlan PlanPatch(const PublishOptions& opts, const ExcludePatterns& excludes, const BuildTree& newTree) {
  const BuildTree oldTree = ScanTree(opts.oldRoot, "OLD", excludes);
  PatchPlan plan = PlanChanges(oldTree, newTree);
  if (!opts.allowDeletions && plan.deletedFiles.size() * 2 > oldTree.files.size()) {
    throw Exception("The patch would delete " + std::to_string(plan.deletedFiles.size()) + " of the " +
                    std::to_string(oldTree.files.size()) + " files of OLD (" + opts.oldRoot +
                    "): is NEW the complete build? Give --allow-deletions if it is meant.");
  }
  return plan;
}

// Makes the patch or build of work in stagingRoot/<its folder name>, signs its description and
// checks it by rebuilding NEW with the updater's readers. Returns its summary; its folder is the
// staged one.
PublishSummary StageFolder(const PublishOptions& opts, const FolderWork& work, const BuildTree& newTree,
                           const std::string& stagingRoot, const SigningSecretKey* key, int64_t signedAt,
                           ProgressBar& progress) {
  const std::string name = PublishedFolderName(work.mode, opts.version);
  const std::string result = JoinPath(stagingRoot, name);
  // A release makes two folders; each phase says which one it works on.
  if (opts.mode == PublishMode::Release) progress.SetSubject(name);
  const std::string scratch = JoinPath(stagingRoot, "work");
  MakeFolder(result);
  MakeFolder(scratch);

  PackingOptions packing;
  packing.oldRoot = work.mode == PublishMode::Patch ? opts.oldRoot : std::string();
  packing.newRoot = opts.newRoot;
  packing.workFolder = scratch;
  packing.outputFolder = result;
  packing.archiveSize = opts.archiveSize;
  packing.deltaWindow = opts.deltaWindow;
  packing.preset = opts.preset;
  packing.jobs = opts.jobs;
  PackedPatch packed = PackEntries(work.plan, packing, progress);

  PatchInfoContent description;
  description.manifest = DescribeBytes(opts, work, newTree, packed, result, progress);
  for (const PackedEntry& entry : packed.entries) {
    (entry.kind == EntryKind::Diff ? description.diffFiles : description.newFiles).push_back({entry.path, entry.archive});
  }
  // The description states what each entry's file becomes and, of the whole tree, only its
  // digest: a build's entries are the tree, and a patch's tree lies beside it in manifest.dat,
  // fetched only when a check needs it.
  PatchManifest& manifest = description.manifest;
  WorkFileSizes workSizes;
  for (const PackedEntry& entry : packed.entries) manifest.targets[entry.path] = manifest.files.at(entry.path);
  manifest.treeDigest = ManifestDigest(manifest.files);
  manifest.treeFiles = static_cast<int64_t>(manifest.files.size());
  for (const auto& [path, identity] : manifest.files) manifest.treeBytes += identity.size;
  if (work.mode == PublishMode::Build) {
    // Where each entry lies, so that a repair fetches only the entries it needs.
    for (const std::string& archiveName : packed.archives) {
      PatchArchive archive(*GetPlatform().files, JoinPath(result, archiveName));
      for (const PatchArchiveEntry& entry : archive.ListEntries()) {
        const int64_t header = 1 + static_cast<int64_t>(entry.name.size()) + 5;
        manifest.entryRanges[entry.name] = {entry.dataOffset - header, header + entry.dataSize};
      }
    }
  } else {
    const std::string manifestArchive = JoinPath(result, kManifestArchiveName);
    WriteManifestArchive(*GetPlatform().files, manifestArchive, manifest.files, scratch);
    manifest.archives[kManifestArchiveName] = IdentityOf(manifestArchive);
    workSizes.manifestArchive = manifest.archives[kManifestArchiveName].size;
    workSizes.manifestText = static_cast<int64_t>(ManifestText(manifest.files).size());
    manifest.files.clear();
    manifest.hasManifest = false;
  }
  description.deletedFiles = work.plan.deletedFiles;
  description.deletedDirectories = work.plan.deletedDirectories;
  description.newDirectories = work.plan.newDirectories;
  description.hive = HiveNamed(opts.hive);
  description.registryPath = opts.registryPath;
  // The requirement counts the description itself: it is written once to be measured.
  const std::string descriptionPath = JoinPath(result, "patchinfo.xml");
  description.spaceRequirement = 0;
  if (!WritePatchDescription(*GetPlatform().files, descriptionPath, description)) {
    throw Exception("Cannot write " + ShownPath(descriptionPath));
  }
  workSizes.description = GetPlatform().files->FileSize(descriptionPath).value_or(0);
  description.spaceRequirement = SpaceRequirementOf(packed, work.plan, newTree, workSizes);
  if (!WritePatchDescription(*GetPlatform().files, descriptionPath, description)) {
    throw Exception("Cannot write " + ShownPath(descriptionPath));
  }
  if (key != nullptr) SignFile(*key, JoinPath(result, "patchinfo.xml"), signedAt);

  VerificationInput check;
  check.folder = result;
  check.oldRoot = packing.oldRoot;
  check.newRoot = opts.newRoot;
  check.workFolder = scratch;
  check.jobs = opts.jobs;
  try {
    VerifyPublished(check, work.plan, packed, progress);
  } catch (const Exception& e) {
    throw Exception("The written " + name + " does not rebuild the NEW tree, so nothing was published: " + e.Message());
  }
  GetPlatform().files->RemoveTree(scratch);

  PublishSummary summary;
  summary.folder = result;
  summary.baseVersion = work.baseVersion;
  for (const PackedEntry& entry : packed.entries) {
    if (entry.kind == EntryKind::Diff) {
      ++summary.deltaEntries;
    } else {
      ++summary.wholeEntries;
    }
  }
  // Added files ship whole; a changed file ships as a delta or, when that is not smaller, whole.
  summary.addedFiles = static_cast<int64_t>(work.plan.added.size());
  summary.changedFiles = summary.deltaEntries + summary.wholeEntries - summary.addedFiles;
  summary.deletedFiles = static_cast<int64_t>(description.deletedFiles.size());
  summary.deletedDirectories = static_cast<int64_t>(description.deletedDirectories.size());
  summary.newDirectories = static_cast<int64_t>(description.newDirectories.size());
  summary.archives = static_cast<int64_t>(packed.archives.size());
  for (const TreeFile& file : newTree.files) summary.newTreeBytes += file.size;
  if (work.mode == PublishMode::Patch && summary.changedFiles + summary.addedFiles + summary.deletedFiles +
                                                 summary.deletedDirectories + summary.newDirectories ==
                                             0) {
    summary.warnings.push_back("OLD and NEW hold the same files and folders: the patch changes nothing.");
  }
  std::optional<int64_t> descriptionSize = GetPlatform().files->FileSize(JoinPath(result, "patchinfo.xml"));
  summary.publishedBytes = packed.archiveBytes + descriptionSize.value_or(0) +
                           GetPlatform().files->FileSize(JoinPath(result, kManifestArchiveName)).value_or(0);
  summary.spaceRequirement = description.spaceRequirement;
  return summary;
}

// Renames the staged folder into outDir. With --force the folder it replaces is moved into the
// staging folder first (and goes with it), and back when the rename fails.
void PlaceFolder(PublishSummary& summary, const std::string& outDir, const std::string& stagingRoot) {
  FileSystem& files = *GetPlatform().files;
  const std::string name = FileNameOf(summary.folder);
  const std::string target = JoinPath(outDir, name);
  const std::string replaced = JoinPath(stagingRoot, "replaced_" + name);
  if (files.PathExists(target) && !files.RenameReplacing(target, replaced)) {
    throw Exception("Cannot move the old " + ShownPath(target) + " out of the way.");
  }
  errno = 0;
  if (!files.RenameReplacing(summary.folder, target)) {
    const std::string reason = LastReason();
    files.RenameReplacing(replaced, target);
    throw Exception("Cannot move " + name + " into " + ShownPath(outDir) + ": " + reason);
  }
  summary.folder = target;
}

// Writes version.txt (and with a key its signature) into the staging folder, to be renamed into
// place by PlaceVersionFile and PlaceVersionSignature.
void StageVersionFile(const std::string& stagingRoot, const std::string& version, const SigningSecretKey* key,
                      int64_t signedAt) {
  const std::string contents = version + "\n";
  const std::string stagedFile = JoinPath(stagingRoot, "version.txt");
  if (!WriteFileAtomically(*GetPlatform().files, stagedFile, contents)) throw Exception("Cannot write " + ShownPath(stagedFile));
  if (key != nullptr && !WriteFileAtomically(*GetPlatform().files, stagedFile + kSignatureSuffix,
                                             SignRelease(*key, contents, "version.txt", signedAt))) {
    throw Exception("Cannot write " + ShownPath(stagedFile) + kSignatureSuffix);
  }
}

// version.txt is renamed into place before its signature: a player reads version.txt and then its
// signature, so the only reader that can see the new file beside the old signature is one whose
// two reads both fall between the two renames, and that one refuses the mismatch. (Signature
// first, any reader whose two reads span either rename would see the old file beside the new
// signature.)
void PlaceVersionFile(const std::string& outDir, const std::string& stagingRoot) {
  errno = 0;
  if (!GetPlatform().files->RenameReplacing(JoinPath(stagingRoot, "version.txt"), JoinPath(outDir, "version.txt"))) {
    throw Exception("Cannot write " + ShownPath(JoinPath(outDir, "version.txt")) + ": " + LastReason());
  }
}

// Without a key, a signature left from an earlier release would only contradict the new file, so
// it goes.
void PlaceVersionSignature(const std::string& outDir, const std::string& stagingRoot, const std::string& version,
                           bool signedRelease) {
  FileSystem& files = *GetPlatform().files;
  const std::string signature = JoinPath(outDir, "version.txt") + kSignatureSuffix;
  if (!signedRelease) {
    files.RemoveFile(signature);
    return;
  }
  errno = 0;
  if (!files.RenameReplacing(JoinPath(stagingRoot, "version.txt") + kSignatureSuffix, signature)) {
    throw Exception("Cannot write " + ShownPath(signature) + ": " + LastReason() + ". version.txt names " + version +
                    " without its signature: publish again with --force.");
  }
}

// What every run checks and reads before it writes anything.
struct Preparation {
  std::optional<SigningSecretKey> key;
  int64_t signedAt = 0;
  std::vector<std::string> warnings;
  BuildTree newTree;
  std::vector<FolderWork> folders;  // in the order they are placed
};

Preparation Prepare(const PublishOptions& opts) {
  CheckOptions(opts);
  Preparation prepared;
  const bool withOld = !opts.oldRoot.empty();
  if (withOld) CheckDistinctTrees(opts);
  // Read before any work, so that a key that cannot sign stops the run at once.
  if (!opts.signingKeyFile.empty()) prepared.key = LoadSecretKey(opts.signingKeyFile);
  prepared.signedAt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  CheckOutputOutsideTree(opts.outDir, opts.newRoot, "NEW");
  if (withOld) CheckOutputOutsideTree(opts.outDir, opts.oldRoot, "OLD");
  const std::string baseVersion = CheckVersionOrder(opts, &prepared.warnings);
  const ExcludePatterns excludes(opts.excludes);
  prepared.newTree = ScanNewTree(opts, excludes);
  if (opts.mode != PublishMode::Patch) prepared.folders.push_back({PublishMode::Build, PlanBuild(prepared.newTree), ""});
  if (opts.mode != PublishMode::Build && withOld) {
    prepared.folders.push_back({PublishMode::Patch, PlanPatch(opts, excludes, prepared.newTree), baseVersion});
  }

  FileSystem& files = *GetPlatform().files;
  if (files.PathExists(opts.outDir) && !files.IsDirectory(opts.outDir)) {
    throw Exception("The output is not a folder: " + ShownPath(opts.outDir));
  }
  for (const FolderWork& work : prepared.folders) {
    const std::string folder = JoinPath(opts.outDir, PublishedFolderName(work.mode, opts.version));
    if (files.PathExists(folder) && !opts.force) {
      throw Exception("The output folder already holds version " + opts.version + ": " + ShownPath(folder) +
                      " (use --force to replace it).");
    }
  }
  return prepared;
}

// Makes every folder of prepared in a staging folder inside outDir and then puts them, and
// version.txt unless told otherwise, in place.
std::vector<PublishSummary> Run(const PublishOptions& opts, Preparation& prepared, ProgressBar& progress) {
  FileSystem& files = *GetPlatform().files;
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
  const SigningSecretKey* key = prepared.key ? &*prepared.key : nullptr;
  std::vector<PublishSummary> summaries;
  {
    StagingFolder staging(opts.outDir);
    for (const FolderWork& work : prepared.folders) {
      summaries.push_back(StageFolder(opts, work, prepared.newTree, staging.Path(), key, prepared.signedAt, progress));
    }
    if (opts.writeVersionFile) StageVersionFile(staging.Path(), opts.version, key, prepared.signedAt);
    // Everything staged is durable before the first rename shows any of it.
    files.SyncFileSystem(staging.Path());
    // Until version.txt moves no player looks at the new folders, so when a rename fails the
    // folders this run added go again.
    std::vector<std::string> added;
    try {
      for (PublishSummary& summary : summaries) {
        const bool replaces = files.PathExists(JoinPath(opts.outDir, FileNameOf(summary.folder)));
        PlaceFolder(summary, opts.outDir, staging.Path());
        if (!replaces) added.push_back(summary.folder);
      }
      if (opts.writeVersionFile) PlaceVersionFile(opts.outDir, staging.Path());
    } catch (const Exception&) {
      for (const std::string& folder : added) {
        files.RenameReplacing(folder, JoinPath(staging.Path(), "withdrawn_" + FileNameOf(folder)));
      }
      throw;
    }
    madeOut.keep = true;
    if (opts.writeVersionFile) PlaceVersionSignature(opts.outDir, staging.Path(), opts.version, key != nullptr);
  }
  if (!summaries.empty()) {
    std::vector<std::string>& warnings = summaries.front().warnings;
    warnings.insert(warnings.begin(), prepared.warnings.begin(), prepared.warnings.end());
  }
  return summaries;
}

}  // namespace

PublishSummary Publish(const PublishOptions& opts, ProgressBar& progress) {
  if (opts.mode == PublishMode::Release) throw Exception("A release is published by PublishRelease.");
  Preparation prepared = Prepare(opts);
  return Run(opts, prepared, progress).front();
}

std::vector<PublishSummary> PublishRelease(const PublishOptions& opts, ProgressBar& progress) {
  if (opts.mode != PublishMode::Release || !opts.writeVersionFile) {
    throw Exception("PublishRelease publishes a whole release, version.txt included.");
  }
  Preparation prepared = Prepare(opts);
  return Run(opts, prepared, progress);
}

}  // namespace twk::mkpatch
