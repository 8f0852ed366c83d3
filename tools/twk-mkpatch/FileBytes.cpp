#include "twk-mkpatch/FileBytes.h"

#include <cstring>
#include <memory>
#include <vector>

#include "io/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk::mkpatch {
namespace {

constexpr int64_t kBlock = 1 << 20;

std::unique_ptr<File> OpenForReading(const std::string& path) {
  std::unique_ptr<File> file = GetPlatform().files->OpenFile(path, FileOpenMode{});
  if (!file) throw Exception("Failed to open file: " + path);
  return file;
}

// Fills buffer as far as the file goes; a short count means the end.
int64_t ReadFull(File& file, char* buffer, int64_t count, const std::string& path) {
  int64_t total = 0;
  while (total < count) {
    int64_t got = file.Read(buffer + total, count - total);
    if (got < 0) throw Exception("Failed to read data from file: " + path);
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

bool SameFileContents(const std::string& a, const std::string& b) {
  std::unique_ptr<File> fileA = OpenForReading(a);
  std::unique_ptr<File> fileB = OpenForReading(b);
  if (fileA->Size() != fileB->Size()) return false;
  std::vector<char> bufferA(kBlock), bufferB(kBlock);
  for (;;) {
    int64_t gotA = ReadFull(*fileA, bufferA.data(), kBlock, a);
    int64_t gotB = ReadFull(*fileB, bufferB.data(), kBlock, b);
    if (gotA != gotB || std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(gotA)) != 0) return false;
    if (gotA < kBlock) return true;
  }
}

}  // namespace twk::mkpatch
