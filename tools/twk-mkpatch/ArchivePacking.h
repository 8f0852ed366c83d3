#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twk-mkpatch/PatchPlan.h"

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

class ProgressBar;

enum class EntryKind { Diff, New };

// One archive entry as the description lists it.
struct PackedEntry {
  std::string path;     // the entry's name and the file's path in the installation
  EntryKind kind = EntryKind::New;
  std::string archive;  // file name of the archive that holds it, e.g. "patch_1.dat"
  int64_t payloadSize = 0;  // bytes of the delta or the new file, before compression
  int64_t targetSize = 0;   // bytes of the NEW file
};

struct PackedPatch {
  // Deltas first, then new files, each sorted by path: the order in which the updater rebuilds
  // them, so that it can work on the first archive while later ones are still being copied.
  std::vector<PackedEntry> entries;
  std::vector<std::string> archives;  // file names, in order
  int64_t archiveBytes = 0;
  int64_t unchangedFiles = 0;
};

struct PackingOptions {
  std::string oldRoot;  // empty for a complete build
  std::string newRoot;
  std::string workFolder;    // for deltas and compressed entries; emptied again as they are used
  std::string outputFolder;  // receives patch_1.dat, patch_2.dat, …
  int64_t archiveSize = int64_t{256} << 20;  // an archive is cut before it would grow past this
  int64_t deltaWindow = int64_t{16} << 20;  // target bytes per delta window
  uint32_t preset = 7;  // LZMA preset
  unsigned jobs = 1;
};

// Compares the files of the plan that both trees hold, makes deltas for the changed ones (a delta
// that would not come out smaller than the new file, judged from samples of both, is published as
// the new file instead), compresses every entry (with LZMA's fastest
// preset where a sample shows the slow ones would find nothing), and writes the archives. Deltas and compression run on opts.jobs threads; progress
// counts bytes of NEW. Every file is read and written through files. The output depends only on
// the trees and the options.
PackedPatch PackEntries(FileSystem& files, const PatchPlan& plan, const PackingOptions& opts, ProgressBar& progress);

// The archive name of number index (from 1).
std::string ArchiveName(size_t index);

}  // namespace twk::mkpatch
