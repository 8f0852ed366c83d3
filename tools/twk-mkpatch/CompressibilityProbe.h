#pragma once

#include <cstdint>
#include <string>

#include "patch/PatchArchiveWriter.h"

namespace twk::mkpatch {

// How well a file compresses, and with which literal context.
struct SampledCompression {
  // Compressed bytes per input byte: about 1.0 or a little more for data that does not compress;
  // 0 for an empty file.
  double ratio = 0;
  LzmaContextBits bits;
};

// A quick measure taken before LZMA's slow presets spend minutes on a file: a few pieces spread
// over it (the whole file when it is small) compressed with LZMA's fastest preset, once with
// liblzma's default context bits and once with those that suit a VCDIFF delta (its instruction and
// address bytes follow no byte alignment and little from the byte before); the better of the two.
// Throws Exception when the file cannot be read.
SampledCompression SampleCompression(const std::string& path);

// A ratio above this means the slow presets would gain next to nothing.
constexpr double kIncompressibleRatio = 0.97;

}  // namespace twk::mkpatch
