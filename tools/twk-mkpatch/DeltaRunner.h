#pragma once

#include <cstdint>
#include <string>

namespace twk::mkpatch {

// Makes VCDIFF deltas with the xdelta3 program: plain RFC 3284 windows (no secondary compression,
// no application header) with an Adler-32 checksum per window, which is what the updater decodes.
// Thread-safe: each call runs its own process.
class DeltaRunner {
 public:
  // windowSize: xdelta3's input window (-W), in bytes. Smaller windows decode faster on the
  // player's machine at a small cost in size. Throws Exception when xdelta3 is not installed.
  explicit DeltaRunner(int64_t windowSize);

  // Writes the delta that turns oldFile into newFile to delta, replacing it. Paths in any form the
  // platform file system accepts. Throws Exception when xdelta3 fails.
  void MakeDelta(const std::string& oldFile, const std::string& newFile, const std::string& delta) const;

 private:
  std::string program_;
  int64_t windowSize_;
};

}  // namespace twk::mkpatch
