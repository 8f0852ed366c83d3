#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Sha256.h"

namespace twk {

class FileSystem;

// Called after each block of a file is hashed with the bytes of that block; it may throw (a
// cancel) to stop the hashing.
using Sha256Progress = std::function<void(int64_t bytes)>;

// What hashing a whole file found.
struct FileDigest {
  Sha256Digest digest{};
  int64_t size = 0;  // the bytes hashed
};

// Hashes the whole file at path, read through files in large blocks without following a symbolic
// link; nothing when it cannot be opened or read.
std::optional<FileDigest> Sha256OfFile(FileSystem& files, const std::string& path, const Sha256Progress& progress = {});

}  // namespace twk
