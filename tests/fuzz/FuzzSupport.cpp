/*
 * Gives the fuzz targets the platform's file system and a scratch folder for inputs that must be
 * read from a path. WriteScratchFile goes through ScratchFolder, whose first call makes the
 * folder, so no setup is needed.
 */
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/Platform.h"

namespace twk::fuzz {
namespace {

struct Scratch {
  std::string folder;
  Scratch() {
    // A memory file system when there is one: every run writes and reads a few files.
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = tmp != nullptr && *tmp != '\0' ? tmp : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = parent + "/twk-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
  }
  // Runs at a normal exit only; std::abort skips it, so the folder and its last input stay behind
  // after a failed check.
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

FileSystem& DiskFiles() { return *DefaultPlatform().files; }

const std::string& ScratchFolder() {
  static Scratch scratch;
  return scratch.folder;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return path;
}

}  // namespace twk::fuzz
