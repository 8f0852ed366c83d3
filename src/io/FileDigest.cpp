#include "io/FileDigest.h"

#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace twk {
namespace {

// Large blocks keep the per-call cost of the file system and of libcrypto out of the figure; one
// MiB is also the block the download worker copies in.
constexpr int64_t kFileBlock = 1 << 20;

}  // namespace

std::optional<FileDigest> Sha256OfFile(FileSystem& files, const std::string& path, const Sha256Progress& progress) {
  FileOpenMode mode{FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting};
  mode.followLinks = false;
  std::unique_ptr<File> file = files.OpenFile(path, mode);
  if (!file) return std::nullopt;
  std::vector<uint8_t> buffer(static_cast<size_t>(kFileBlock));
  Sha256 hash;
  FileDigest result;
  for (;;) {
    const int64_t n = file->Read(buffer.data(), kFileBlock);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(n));
    result.size += n;
    if (progress) progress(n);
  }
  result.digest = hash.Finish();
  return result;
}

}  // namespace twk
