#include "io/Sha256.h"

#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace twk {
namespace {

// Large blocks keep the per-call cost of the file system and of libcrypto out of the figure; one
// MiB is also the block the download worker copies in.
constexpr int64_t kFileBlock = 1 << 20;

}  // namespace

Sha256Digest Sha256Of(const void* data, size_t size) {
  Sha256 hash;
  hash.Update(data, size);
  return hash.Finish();
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    // The high half comes first: 0xA7 gives "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
  Sha256Digest digest{};
  // The exact length is required before any indexing, so the loop below cannot run past the text.
  if (text.size() != digest.size() * 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "3f" gives 3 and 15, and so 48 | 15 = 63.
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

std::optional<FileDigest> Sha256OfFile(FileSystem& files, const std::string& path, const Sha256Progress& progress) {
  FileOpenMode mode{FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting};
  // A link in place of the file is not followed, so the digest is never that of the link's target.
  mode.followLinks = false;
  std::unique_ptr<File> file = files.OpenFile(path, mode);
  if (!file) return std::nullopt;
  std::vector<uint8_t> buffer(static_cast<size_t>(kFileBlock));
  Sha256 hash;
  FileDigest result;
  for (;;) {
    const int64_t n = file->Read(buffer.data(), kFileBlock);
    // A read that fails midway drops the hash so far; the caller never gets a digest of part of a
    // file.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(n));
    // Counts the bytes actually hashed, so size and digest describe the same data.
    result.size += n;
    // Reports the size of this block, not a running total; the receiver has to add them up.
    if (progress) progress(n);
  }
  result.digest = hash.Finish();
  return result;
}

}  // namespace twk
