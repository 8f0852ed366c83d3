#include "patch/CompleteBuild.h"

#include <optional>

#include "download/HttpDownloader.h"
#include "io/CancelToken.h"
#include "io/Exception.h"
#include "io/Path.h"
#include "io/Sha256.h"
#include "io/WholeFile.h"
#include "log/Log.h"
#include "patch/PatchArchive.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\CompleteBuild";
constexpr const char* kDescriptionName = "patchinfo.xml";

[[noreturn]] void Unavailable(const std::string& why) {
  throw Exception("The complete build cannot repair the installation: " + why, ErrorKind::BuildNotFound);
}

}  // namespace

CompleteBuild::CompleteBuild(std::string address, std::string folder, const CancelToken* cancel, DescriptionCheck check)
    : address_(std::move(address)), folder_(std::move(folder)), cancel_(cancel), check_(std::move(check)) {}

void CompleteBuild::Fetch(const std::string& name, const FileIdentity* expected) {
  HttpDownloader downloader;
  downloader.SetCancelToken(cancel_);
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
    const std::string refusal = downloader.Refusal();
    Unavailable("cannot fetch " + job.address + (refusal.empty() ? std::string() : ": " + refusal));
  }
}

void CompleteBuild::Load() {
  if (loaded_) return;
  if (!GetPlatform().files->MakeDirectories(folder_)) Unavailable("cannot create the folder " + folder_);
  const std::string path = JoinPath(folder_, kDescriptionName);
  Fetch(kDescriptionName, nullptr);
  if (check_) check_(path);
  try {
    description_.Load(path);
  } catch (const Exception& error) {
    Unavailable("its description " + path + " cannot be read: " + error.Message());
  }
  if (!description_.Manifest().hasManifest) Unavailable("its description states no manifest");
  for (const PatchInfoFileEntry& entry : description_.NewFiles()) archiveOf_.emplace(entry.path, entry.archive);
  loaded_ = true;
}

const PatchManifest& CompleteBuild::Manifest() {
  Load();
  return description_.Manifest();
}

void CompleteBuild::TakeFile(const std::string& path, const std::string& target) {
  Load();
  const auto found = archiveOf_.find(path);
  const FileIdentity* expected = description_.Manifest().FindFile(path);
  if (found == archiveOf_.end() || expected == nullptr) Unavailable("it holds no file " + path);
  const std::string& archive = found->second;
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
  FileSystem& files = *GetPlatform().files;
  const std::string folder = DirectoryOf(target);
  if (!folder.empty() && !files.IsDirectory(folder)) files.MakeDirectories(folder);
  try {
    PatchArchive(JoinPath(folder_, archive)).ExtractFile(target, path, cancel_);
  } catch (const Exception& error) {
    Unavailable("the file " + path + " in " + archive + " cannot be extracted: " + error.Message());
  }
  if (cancel_ != nullptr && cancel_->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
  if (!SyncFile(target)) throw Exception("Failed to sync file " + target, ErrorKind::OperationFailed);
  const std::optional<FileDigest> digest = Sha256OfFile(target);
  if (!digest || digest->size != expected->size || digest->digest != expected->sha256) {
    Unavailable("its file " + path + " is not the one its description states");
  }
}

}  // namespace twk
