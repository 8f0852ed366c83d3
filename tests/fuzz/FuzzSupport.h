#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace twk {
class FileSystem;
}  // namespace twk

namespace twk::fuzz {

// The machine's file system, which the readers under test are handed.
FileSystem& DiskFiles();

// Writes the input to a file of this name in a private folder of the process (made on first use
// under TMPDIR, else /dev/shm, else /tmp, and removed at exit) and returns its path, for readers that take a path.
std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size);

// The private folder, without a trailing separator.
const std::string& ScratchFolder();

}  // namespace twk::fuzz
