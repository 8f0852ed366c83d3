#include "download/DownloadState.h"

#include <charconv>
#include <memory>

#include "io/Path.h"
#include "platform/FileSystem.h"

namespace twk {
namespace {

constexpr std::string_view kHeader = "twk-download-state 1";
// Far above what the values below can take; a larger file is not a state.
constexpr int64_t kMaxStateBytes = 8 * 1024;
constexpr size_t kMaxAddressBytes = 4096;
constexpr size_t kMaxValidatorBytes = 256;

bool IsVisible(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; }

// A value a state line may hold: no control characters (no line breaks, nothing a header could
// be split at), bounded.
bool IsLineValue(std::string_view text, size_t limit) {
  if (text.size() > limit) return false;
  for (char c : text) {
    if (!IsVisible(c) && c != ' ') return false;
  }
  return true;
}

bool ReadNumber(std::string_view text, int64_t* number) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  return error == std::errc() && end == text.data() + text.size();
}

bool ReadBoundedFile(FileSystem& files, const std::string& path, std::string* contents) {
  FileOpenMode mode;
  mode.followLinks = false;
  std::unique_ptr<File> file = files.OpenFile(path, mode);
  if (!file) return false;
  contents->assign(static_cast<size_t>(kMaxStateBytes) + 1, '\0');
  int64_t done = 0;
  for (;;) {
    const int64_t n = file->Read(contents->data() + done, kMaxStateBytes + 1 - done);
    if (n < 0) return false;
    if (n == 0) break;
    done += n;
    if (done > kMaxStateBytes) return false;
  }
  contents->resize(static_cast<size_t>(done));
  return true;
}

}  // namespace

bool IsStrongEntityTag(std::string_view text) {
  if (text.size() < 2 || text.size() > kMaxValidatorBytes || text.front() != '"' || text.back() != '"') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c == '"' || !IsVisible(c)) return false;
  }
  return true;
}

bool IsHttpDateValue(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if ((!IsVisible(c) && c != ' ') || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string PartialPathOf(const std::string& destination) { return destination + ".partial"; }
std::string StatePathOf(const std::string& destination) { return destination + ".state"; }

std::optional<DownloadState> ReadDownloadState(FileSystem& files, const std::string& path) {
  std::string text;
  if (!ReadBoundedFile(files, path, &text)) return std::nullopt;
  DownloadState state;
  bool header = false;
  bool haveBytes = false;
  bool haveDigest = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // a state written whole ends with its line end
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    if (key == "address") {
      if (value.empty() || !IsLineValue(value, kMaxAddressBytes)) return std::nullopt;
      state.address = std::string(value);
    } else if (key == "entity-tag") {
      if (!IsStrongEntityTag(value)) return std::nullopt;
      state.entityTag = std::string(value);
    } else if (key == "last-modified") {
      if (!IsHttpDateValue(value)) return std::nullopt;
      state.lastModified = std::string(value);
    } else if (key == "total") {
      if (!ReadNumber(value, &state.totalSize) || state.totalSize < -1) return std::nullopt;
    } else if (key == "bytes") {
      if (!ReadNumber(value, &state.bytes) || state.bytes < 0) return std::nullopt;
      haveBytes = true;
    } else if (key == "sha256") {
      const std::optional<Sha256Digest> digest = ParseSha256Hex(value);
      if (!digest) return std::nullopt;
      state.sha256 = *digest;
      haveDigest = true;
    } else if (key == "complete") {
      if (value != "0" && value != "1") return std::nullopt;
      state.complete = value == "1";
    } else {
      return std::nullopt;
    }
  }
  if (!header || state.address.empty() || !haveBytes || !haveDigest) return std::nullopt;
  if (state.totalSize >= 0 && state.bytes > state.totalSize) return std::nullopt;
  return state;
}

bool WriteDownloadState(FileSystem& files, const std::string& path, const DownloadState& state) {
  if (state.address.empty() || !IsLineValue(state.address, kMaxAddressBytes)) return false;
  if (!state.entityTag.empty() && !IsStrongEntityTag(state.entityTag)) return false;
  if (!state.lastModified.empty() && !IsHttpDateValue(state.lastModified)) return false;
  std::string text = std::string(kHeader) + "\n";
  text += "address " + state.address + "\n";
  if (!state.entityTag.empty()) text += "entity-tag " + state.entityTag + "\n";
  if (!state.lastModified.empty()) text += "last-modified " + state.lastModified + "\n";
  text += "total " + std::to_string(state.totalSize) + "\n";
  text += "bytes " + std::to_string(state.bytes) + "\n";
  text += "sha256 " + Sha256Hex(state.sha256) + "\n";
  text += std::string("complete ") + (state.complete ? "1" : "0") + "\n";

  // Named like the other temporary files of a working folder, which its clean-up removes.
  const std::string temporary = files.CreateUniqueFile(DirectoryOf(path), "tmp_" + FileNameOf(path) + ".");
  if (temporary.empty()) return false;
  bool written = false;
  {
    FileOpenMode mode{FileAccess::Write, FileSharing::None, FileCreation::OpenExisting};
    mode.followLinks = false;
    std::unique_ptr<File> file = files.OpenFile(temporary, mode);
    written = file && file->Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size());
  }
  if (written && files.RenameReplacingUnsynced(temporary, path)) return true;
  files.RemoveFile(temporary);
  return false;
}

}  // namespace twk
