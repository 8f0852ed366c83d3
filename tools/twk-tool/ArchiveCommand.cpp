// archive-list and archive-extract: look inside a patch archive.
#include <algorithm>
#include <iostream>
#include <optional>

#include "Command.h"
#include "base/Exception.h"
#include "patch/PatchArchive.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::tool {
namespace {

// An LZMA stream starts with 5 property bytes and an 8-byte size.
constexpr int64_t kLzmaHeader = 13;

// The updater reads any file as entries, a missing byte counting as 0xFF. Here a file that is not
// an archive is reported as such: every entry needs a name and, unless it holds no data at all
// (an entry that is looked up as not found, its neighbours read as usual), at least an LZMA
// header, and must end inside the file. The check reads the headers once before the command reads
// them again.
void CheckArchive(const Platform& platform, const std::string& path) {
  const std::optional<int64_t> size = platform.files->FileSize(path);
  if (!size) throw SystemFailure("Failed to open file: " + ShownPath(path));
  size_t index = 0;
  PatchArchive(*platform.files, path).ForEachEntry([&](const PatchArchiveEntry& entry) {
    ++index;
    const int64_t left = *size - entry.dataOffset;
    std::string problem;
    if (entry.name.empty()) {
      problem = "has no name";
    } else if (entry.dataSize > left) {
      problem = "claims " + std::to_string(entry.dataSize) + " bytes of data where " + std::to_string(left) + " remain";
    } else if (entry.dataSize > 0 && entry.dataSize < kLzmaHeader) {
      problem = "holds " + std::to_string(entry.dataSize) + " bytes, fewer than an LZMA header";
    }
    if (!problem.empty()) {
      throw Exception(ShownPath(path) + " is not a patch archive: entry " + std::to_string(index) + " at byte " +
                      std::to_string(entry.dataOffset) + " " + problem + ".");
    }
  });
  if (index == 0 && *size > 0) throw Exception(ShownPath(path) +
                                               " is not a patch archive: it is too short for an entry.");
}

int List(const Platform& platform, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool archive-list ARCHIVE\n";
    return kExitFailed;
  }
  CheckArchive(platform, args[0]);
  PatchArchive archive(*platform.files, args[0]);
  archive.ForEachEntry([](const PatchArchiveEntry& entry) {
    std::cout << ShownPath(entry.name) << "\t" << entry.dataSize << "\t";
    if (entry.uncompressedSize < 0) {
      std::cout << "unknown";
    } else {
      std::cout << entry.uncompressedSize;
    }
    std::cout << "\n";
  });
  return kExitDone;
}

int Extract(const Platform& platform, const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: twk-tool archive-extract ARCHIVE ENTRY OUTPUT\n";
    return kExitFailed;
  }
  CheckArchive(platform, args[0]);
  // Entries are named with "\" as in the archive; "/" is the same separator to a person typing it.
  std::string entry = args[1];
  std::replace(entry.begin(), entry.end(), '/', '\\');
  PatchArchive(*platform.files, args[0]).ExtractFile(args[2], entry);
  return kExitDone;
}

const CommandRegistration listRegistration({"archive-list", "ARCHIVE",
                                            "one line per entry: name, data size, uncompressed size or unknown", List});
const CommandRegistration extractRegistration({"archive-extract", "ARCHIVE ENTRY OUTPUT",
                                               "decompresses the entry named ENTRY (data/x.txt or data\\x.txt) into OUTPUT", Extract});

}  // namespace
}  // namespace twk::tool
