#pragma once

#include <cstdint>
#include <string>

namespace twk::mkpatch {

// Streaming byte work on whole files through the platform file system, in large blocks.

// True when both files can be read and hold the same bytes. Throws Exception when one cannot be
// opened or read.
bool SameFileContents(const std::string& a, const std::string& b);

// Appends the bytes of source to the end of target (created when missing); returns the number of
// bytes appended. Throws Exception on failure.
int64_t AppendFile(const std::string& source, const std::string& target);

}  // namespace twk::mkpatch
