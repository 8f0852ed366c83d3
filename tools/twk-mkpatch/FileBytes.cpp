#include "twk-mkpatch/FileBytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/Exception.h"
#include "io/FileDigest.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

constexpr int64_t kBlock = 1 << 20;

std::unique_ptr<File> OpenForReading(const std::string& path) {
  std::unique_ptr<File> file = GetPlatform().files->OpenFile(path, FileOpenMode{});
  if (!file) throw Exception("Failed to open file: " + ShownPath(path));
  return file;
}

// Fills buffer as far as the file goes; a short count means the end.
int64_t ReadFull(File& file, char* buffer, int64_t count, const std::string& path) {
  int64_t total = 0;
  while (total < count) {
    int64_t got = file.Read(buffer + total, count - total);
    if (got < 0) throw Exception("Failed to read data from file: " + ShownPath(path));
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

bool SameFileContents(const std::string& a, const std::string& b) {
  std::unique_ptr<File> fileA = OpenForReading(a);
  std::unique_ptr<File> fileB = OpenForReading(b);
  int64_t size = fileA->Size();
  if (size != fileB->Size()) return false;
  // Most files of a game tree are small; a buffer of the file's size (and one more byte, to see
  // the end) spares clearing a full block for each.
  const int64_t block = std::min(kBlock, size + 1);
  std::unique_ptr<char[]> bufferA(new char[static_cast<size_t>(block)]);
  std::unique_ptr<char[]> bufferB(new char[static_cast<size_t>(block)]);
  for (;;) {
    int64_t gotA = ReadFull(*fileA, bufferA.get(), block, a);
    int64_t gotB = ReadFull(*fileB, bufferB.get(), block, b);
    if (gotA != gotB || std::memcmp(bufferA.get(), bufferB.get(), static_cast<size_t>(gotA)) != 0) return false;
    if (gotA < block) return true;
  }
}

FileIdentity IdentityOf(const std::string& path) {
  const std::optional<FileDigest> digest = Sha256OfFile(*GetPlatform().files, path);
  if (!digest) throw Exception("Cannot read " + ShownPath(path));
  return {digest->size, digest->digest};
}

}  // namespace twk::mkpatch
