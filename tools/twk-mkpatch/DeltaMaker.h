#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "twk-mkpatch/VcdiffEncoder.h"

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

// Makes the VCDIFF delta between two files with VcdiffEncoder: both files are mapped (or read
// whole where the file system cannot map them) and the delta is written, all through the file
// system it is given. Thread-safe: each call has its own encoder.
class DeltaMaker {
 public:
  // windowSize: target bytes per delta window (smaller windows decode a little faster on the
  // player's machine and cost a little in size). jobs: the threads that call MakeDelta at once; a
  // file of several windows encodes them on as many helper threads as the calls leave spare (jobs
  // - 1 in all), so that a large file does not keep the other cores waiting and many large files
  // do not start a thread each per window.
  DeltaMaker(FileSystem& files, int64_t windowSize, unsigned jobs);

  // Writes the delta that turns oldFile into newFile to delta, replacing it, and says what it is
  // made of. Paths in any form the file system accepts. Throws Exception when a file
  // cannot be read or the delta cannot be written.
  VcdiffEncodeStats MakeDelta(const std::string& oldFile, const std::string& newFile, const std::string& delta) const;

 private:
  FileSystem& files_;
  VcdiffEncoderLimits limits_;
  mutable std::atomic<size_t> spareHelpers_;
};

}  // namespace twk::mkpatch
