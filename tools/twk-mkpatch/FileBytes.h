#pragma once

#include <cstdint>
#include <string>

namespace twk::mkpatch {

// Streaming byte work on whole files through the platform file system, in large blocks.

// True when both files can be read and hold the same bytes. Throws Exception when one cannot be
// opened or read.
bool SameFileContents(const std::string& a, const std::string& b);

}  // namespace twk::mkpatch
