#pragma once

#include <cstdint>
#include <string>

namespace twk::mkpatch {

// A quick measure of how well a file compresses, taken before LZMA's slow presets spend minutes on
// it: a few pieces spread over the file (the whole file when it is small) compressed with LZMA's
// fastest preset. Returns compressed bytes per input byte (about 1.0 or a little more for data
// that does not compress; 0 for an empty file). Throws Exception when the file cannot be read.
double SampledCompressionRatio(const std::string& path);

// A ratio above this means the slow presets would gain next to nothing.
constexpr double kIncompressibleRatio = 0.97;

}  // namespace twk::mkpatch
