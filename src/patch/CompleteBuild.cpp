#include "patch/CompleteBuild.h"

#include <optional>

#include "base/Exception.h"
#include "base/Log.h"
#include "download/HttpDownloader.h"
#include "download/RangeFetch.h"
#include "io/CancelToken.h"
#include "io/FileDigest.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/PatchArchive.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\CompleteBuild";
constexpr const char* kDescriptionName = "patchinfo.xml";

[[noreturn]] void Unavailable(const std::string& why, SystemError cause = {}) {
  throw Exception("The complete build cannot repair the installation: " + why, ErrorKind::BuildNotFound,
                  std::move(cause));
}

}  // namespace

CompleteBuild::CompleteBuild(FileSystem& files, HttpTransport* transport, std::string address, std::string folder,
                             const CancelToken* cancel, DescriptionCheck check, std::string version,
                             bool requireStatements)
    : files_(files),
      transport_(transport),
      address_(std::move(address)),
      folder_(std::move(folder)),
      cancel_(cancel),
      check_(std::move(check)),
      version_(std::move(version)),
      requireStatements_(requireStatements) {}

void CompleteBuild::Fetch(const std::string& name, const FileIdentity* expected) {
  HttpDownloader downloader(files_, transport_);
  downloader.SetCancelToken(cancel_);
  downloader.SetRetryListener(retryListener_);
  DownloadJob job{AddressJoin(address_, name), JoinPath(folder_, name), kDownloadPending};
  if (expected != nullptr) {
    job.expectedSize = expected->size;
    job.expectedSha256 = expected->sha256;
  } else {
    // The description a stopped run fetched stays in the folder; the server says whether it is
    // still current, and its signature is checked again either way.
    job.revalidate = true;
  }
  downloader.Start({job});
  downloader.WaitForWorker();
  const int32_t result = downloader.HasWorker() ? downloader.Result(0) : kDownloadFailed;
  if (result == kDownloadCancelled || (cancel_ != nullptr && cancel_->IsCancelled())) {
    throw Exception(std::string(), ErrorKind::Aborted);
  }
  if (result != kDownloadDone) {
    const std::optional<DownloadFailure> failure = downloader.Failure();
    if (!failure) Unavailable("cannot fetch " + job.address);
    Unavailable("cannot fetch " + DescribeDownloadFailure(*failure, false), failure->cause);
  }
}

void CompleteBuild::Load() {
  if (loaded_) return;
  if (!unavailable_.empty()) throw Exception(unavailable_, ErrorKind::BuildNotFound);
  try {
    if (!files_.MakeDirectories(folder_)) {
      Unavailable("cannot create the folder " + ShownPath(folder_), LastSystemError());
    }
    std::string path = descriptionPath_;
    std::optional<std::string> checked;
    if (path.empty()) {
      path = JoinPath(folder_, kDescriptionName);
      Fetch(kDescriptionName, nullptr);
      try {
        if (check_) checked = check_(path);
      } catch (const Exception& error) {
        // A refusal of the check (an unverified release, a cancel) passes as it is.
        if (error.Kind() != ErrorKind::General) throw;
        Unavailable("its description " + ShownPath(path) + " cannot be read: " + error.Message());
      }
    }
    try {
      // Parsed from the bytes the check checked, not read again.
      if (checked) {
        description_.LoadText(*checked, PatchInfoPaths::Confined, path);
      } else {
        description_.Load(files_, path);
      }
    } catch (const Exception& error) {
      Unavailable("its description " + ShownPath(path) + " cannot be read: " + error.Message());
    }
    const std::string problem =
        StatedReleaseProblem(description_.Manifest(), version_, PatchManifest::kBuildKind, requireStatements_);
    if (!version_.empty() && !problem.empty()) {
      throw Exception("The description of the complete build " + address_ + " is refused: " + problem + ".",
                      ErrorKind::ReleaseNotVerified);
    }
    if (!description_.Manifest().hasManifest) Unavailable("its description states no manifest");
  } catch (const Exception& error) {
    // A build that is not there stays so for the rest of the run: every file would ask again.
    if (error.Kind() == ErrorKind::BuildNotFound) unavailable_ = error.Message();
    throw;
  }
  for (const PatchInfoFileEntry& entry : description_.NewFiles()) archiveOf_.emplace(entry.path, entry.archive);
  loaded_ = true;
}

// Fetches only the entry of path, where the description says it lies in its archive: the entry's
// bytes alone are an archive of one entry. True when target then holds the file the manifest
// states; false when the whole archive is to be fetched instead (no place stated, or the range
// could not be had or does not hold the file).
bool CompleteBuild::TakeEntry(const std::string& path, const std::string& archive, const std::string& target,
                              const FileIdentity& expected) {
  const PatchManifest& manifest = description_.Manifest();
  const auto range = manifest.entryRanges.find(path);
  const FileIdentity* archiveIdentity = manifest.FindArchive(archive);
  if (range == manifest.entryRanges.end() || archiveIdentity == nullptr) return false;
  const auto [offset, length] = range->second;
  if (offset < 0 || length <= 0 || offset > archiveIdentity->size || length > archiveIdentity->size - offset) {
    TWK_LOG(Warning, kUnit) << "The description places " << ShownPath(path) << " outside its archive " << archive;
    return false;
  }
  const std::string entry = JoinPath(folder_, archive + "." + std::to_string(offset) + ".entry");
  std::string why;
  const bool fetched = FetchRange(files_, transport_, AddressJoin(address_, archive), offset, length, entry, cancel_, &why);
  if (cancel_ != nullptr && cancel_->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
  bool taken = false;
  if (fetched) {
    try {
      PatchArchive(files_, entry).ExtractFile(target, path, cancel_);
      taken = SyncFile(files_, target);
    } catch (const Exception& error) {
      if (error.Kind() == ErrorKind::Aborted) throw;
      why = error.Message();
    }
    if (cancel_ != nullptr && cancel_->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
    if (taken) {
      const std::optional<FileDigest> digest = Sha256OfFile(files_, target);
      taken = digest && digest->size == expected.size && digest->digest == expected.sha256;
      if (!taken) why = "it is not the file the description states";
    }
  }
  // An entry that did not arrive whole stays, with what it holds recorded beside it, for a later
  // run to go on from; a whole one has been used or is not the file.
  if (fetched) files_.RemoveFile(entry);
  if (taken) {
    TWK_LOG(Info, kUnit) << "Fetched " << ShownPath(path) << " alone (" << length << " bytes of " << archive
                         << ") from the complete build "
                         << address_;
    return true;
  }
  TWK_LOG(Warning, kUnit) << "Fetching the entry " << ShownPath(path) << " alone from " << archive << " failed (" << why
                          << "); fetching the whole archive";
  return false;
}

const PatchManifest& CompleteBuild::Manifest() {
  Load();
  return description_.Manifest();
}

void CompleteBuild::TakeFile(const std::string& path, const std::string& target) {
  Load();
  const auto found = archiveOf_.find(path);
  const FileIdentity* expected = description_.Manifest().FindFile(path);
  if (found == archiveOf_.end() || expected == nullptr) Unavailable("it holds no file " + ShownPath(path));
  const std::string& archive = found->second;
  const std::string folder = DirectoryOf(target);
  if (!folder.empty() && !files_.IsDirectory(folder)) files_.MakeDirectories(folder);
  if (fetched_.count(archive) == 0 && TakeEntry(path, archive, target, *expected)) return;
  if (fetched_.insert(archive).second) {
    const FileIdentity* identity = description_.Manifest().FindArchive(archive);
    if (identity == nullptr) {
      fetched_.erase(archive);
      Unavailable("its description states no size and SHA-256 for " + archive);
    }
    try {
      Fetch(archive, identity);
    } catch (...) {
      fetched_.erase(archive);
      throw;
    }
    TWK_LOG(Info, kUnit) << "Fetched " << archive << " of the complete build " << address_;
  }
  try {
    PatchArchive(files_, JoinPath(folder_, archive)).ExtractFile(target, path, cancel_);
  } catch (const Exception& error) {
    Unavailable("the file " + ShownPath(path) + " in " + archive + " cannot be extracted: " + error.Message(),
                error.Cause());
  }
  if (cancel_ != nullptr && cancel_->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
  if (!SyncFile(files_, target)) throw Exception("Failed to sync file " + ShownPath(target), ErrorKind::OperationFailed);
  const std::optional<FileDigest> digest = Sha256OfFile(files_, target);
  if (!digest || digest->size != expected->size || digest->digest != expected->sha256) {
    Unavailable("its file " + ShownPath(path) + " is not the one its description states");
  }
}

}  // namespace twk
