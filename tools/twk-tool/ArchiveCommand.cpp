// archive-list and archive-extract: look inside a patch archive.
#include <iostream>

#include "Command.h"
#include "patch/PatchArchive.h"

namespace twk::tool {
namespace {

int List(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool archive-list ARCHIVE\n";
    return 2;
  }
  PatchArchive archive(args[0]);
  archive.ForEachEntry([](const PatchArchiveEntry& entry) {
    std::cout << entry.name << "\t" << entry.dataSize << "\t";
    if (entry.uncompressedSize < 0) {
      std::cout << "unknown";
    } else {
      std::cout << entry.uncompressedSize;
    }
    std::cout << "\n";
  });
  return 0;
}

int Extract(const std::vector<std::string>& args) {
  if (args.size() != 3) {
    std::cerr << "usage: twk-tool archive-extract ARCHIVE ENTRY OUTPUT\n";
    return 2;
  }
  PatchArchive(args[0]).ExtractFile(args[2], args[1]);
  return 0;
}

const CommandRegistration listRegistration({"archive-list", "ARCHIVE",
                                            "one line per entry: name, data size, uncompressed size or unknown", List});
const CommandRegistration extractRegistration({"archive-extract", "ARCHIVE ENTRY OUTPUT",
                                               "decompresses the entry named ENTRY into OUTPUT", Extract});

}  // namespace
}  // namespace twk::tool
