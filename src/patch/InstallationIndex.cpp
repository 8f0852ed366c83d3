#include "patch/InstallationIndex.h"

#include <sstream>

#include "base/Sha256.h"
#include "io/Document.h"
#include "io/Path.h"
#include "io/WholeFile.h"

namespace twk {
namespace {

constexpr const char* kHeader = "twk-installation-index 1";
// A file changed this close before the index was written may have changed again within the same
// tick of its file system's clock, unseen by its stamp.
constexpr int64_t kRacyNanoseconds = 1'000'000'000;

bool ReadInt(std::istringstream& in, int64_t* value) { return static_cast<bool>(in >> *value); }

}  // namespace

bool InstallationIndex::Load(FileSystem& fs, const std::string& installDir) {
  *this = InstallationIndex();
  const std::string path = JoinPath(installDir, kFileName);
  const std::optional<FileStamp> own = fs.StampOf(path);
  std::string text;
  if (!own || !ReadDocument(fs, path, DocumentKind::InstallationIndex, &text).Ok()) return false;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) return false;
  InstallationIndex index;
  index.writtenNanoseconds_ = own->modifiedNanoseconds;
  while (std::getline(lines, line)) {
    if (line.rfind("version ", 0) == 0) {
      index.version = line.substr(8);
      continue;
    }
    if (line.rfind("complete ", 0) == 0) {
      index.complete = line.substr(9) == "1";
      continue;
    }
    // <sha256> <size> <modified> <changed> <device> <inode> <path>
    std::istringstream in(line);
    std::string hex;
    Entry entry;
    int64_t size = 0, device = 0, inode = 0;
    if (!(in >> hex) || !ReadInt(in, &size) || !ReadInt(in, &entry.stamp.modifiedNanoseconds) ||
        !ReadInt(in, &entry.stamp.changedNanoseconds) || !ReadInt(in, &device) || !ReadInt(in, &inode)) {
      return false;
    }
    std::string file;
    std::getline(in >> std::ws, file);
    const std::optional<Sha256Digest> digest = ParseSha256Hex(hex);
    if (!digest || size < 0 || file.empty() || !IsConfinedEntryPath(file)) return false;
    entry.identity = {size, *digest};
    entry.stamp.size = size;
    entry.stamp.device = static_cast<uint64_t>(device);
    entry.stamp.inode = static_cast<uint64_t>(inode);
    index.files[file] = entry;
  }
  *this = std::move(index);
  return true;
}

bool InstallationIndex::Save(FileSystem& fs, const std::string& installDir) const {
  std::string text = std::string(kHeader) + "\nversion " + version + "\ncomplete " + (complete ? "1" : "0") + "\n";
  for (const auto& [path, entry] : files) {
    text += Sha256Hex(entry.identity.sha256) + " " + std::to_string(entry.identity.size) + " " +
            std::to_string(entry.stamp.modifiedNanoseconds) + " " + std::to_string(entry.stamp.changedNanoseconds) +
            " " + std::to_string(static_cast<int64_t>(entry.stamp.device)) + " " +
            std::to_string(static_cast<int64_t>(entry.stamp.inode)) + " " + path + "\n";
  }
  return WriteFileAtomically(fs, JoinPath(installDir, kFileName), text);
}

bool InstallationIndex::Vouches(const std::string& path, const FileIdentity& identity, const FileStamp& now) const {
  const auto it = files.find(path);
  if (it == files.end()) return false;
  const Entry& entry = it->second;
  return entry.identity == identity && entry.stamp == now &&
         now.modifiedNanoseconds <= writtenNanoseconds_ - kRacyNanoseconds &&
         now.changedNanoseconds <= writtenNanoseconds_ - kRacyNanoseconds;
}

PatchManifest InstallationIndex::AsManifest() const {
  PatchManifest manifest;
  manifest.version = version;
  manifest.hasManifest = true;
  for (const auto& [path, entry] : files) manifest.files[path] = entry.identity;
  return manifest;
}

}  // namespace twk
