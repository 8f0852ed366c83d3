#pragma once

#include <string>

#include "twk-mkpatch/ArchivePacking.h"
#include "twk-mkpatch/PatchPlan.h"

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

class ProgressBar;

struct VerificationInput {
  std::string folder;      // the written patch or build: patchinfo.xml and its archives
  std::string oldRoot;     // empty for a complete build
  std::string newRoot;
  std::string workFolder;  // for extracted and rebuilt files, one per job at a time
  unsigned jobs = 1;
};

// Reads back what was written, through files, with the updater's own readers: the description must list exactly
// the planned changes, every entry must be found by name in its archive and decompress, and every
// file it rebuilds (a new file as it is, a delta decoded against the OLD file) must equal the NEW
// file byte for byte. The manifest must list exactly the NEW files with their sizes and the
// SHA-256 of what the updater ends with (rebuilt or left alone), every delta the size and SHA-256
// of its OLD file, and every archive its own. Throws Exception naming the first fault.
void VerifyPublished(FileSystem& files, const VerificationInput& input, const PatchPlan& plan,
                     const PackedPatch& packed, ProgressBar& progress);

}  // namespace twk::mkpatch
