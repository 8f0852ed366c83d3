#pragma once

#include <cstdint>
#include <string>

#include "patch/PatchManifest.h"

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

// Streaming byte work on whole files read through files, in large blocks.

// True when both files can be read and hold the same bytes. Throws Exception when one cannot be
// opened or read.
bool SameFileContents(FileSystem& files, const std::string& a, const std::string& b);

// The size and SHA-256 of the file. Throws Exception when it cannot be opened or read.
FileIdentity IdentityOf(FileSystem& files, const std::string& path);

}  // namespace twk::mkpatch
