#include "twk-mkpatch/Verification.h"

#include <algorithm>
#include <numeric>

#include "io/Exception.h"
#include "io/Path.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "twk-mkpatch/FileBytes.h"
#include "twk-mkpatch/JobPool.h"
#include "twk-mkpatch/ProgressBar.h"

namespace twk::mkpatch {
namespace {

void ExpectList(const char* what, const std::vector<std::string>& written, const std::vector<std::string>& planned) {
  if (written != planned) {
    throw Exception(std::string("the description's ") + what + " list (" + std::to_string(written.size()) +
                    " entries) differs from the planned one (" + std::to_string(planned.size()) + ").");
  }
}

void CheckDescription(const std::string& folder, const PatchPlan& plan, const PackedPatch& packed) {
  // The updater's own load: it refuses any path that would leave the installation.
  PatchInfoFile info;
  info.Load(JoinPath(folder, "patchinfo.xml"));
  std::vector<PackedEntry> expected[2];
  for (const PackedEntry& entry : packed.entries) expected[entry.kind == EntryKind::Diff ? 0 : 1].push_back(entry);
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<PatchInfoFileEntry>& listed = kind == 0 ? info.DiffFiles() : info.NewFiles();
    size_t index = 0;
    for (const PatchInfoFileEntry& entry : listed) {
      if (index >= expected[kind].size() || expected[kind][index].path != entry.path ||
          expected[kind][index].archive != entry.archive) {
        throw Exception("the description lists " + entry.path + " in " + entry.archive + " where it should not.");
      }
      ++index;
    }
    if (index != expected[kind].size()) {
      throw Exception("the description lacks " + expected[kind][index].path + ".");
    }
  }
  ExpectList("deleted file", info.DeletedFiles(), plan.deletedFiles);
  ExpectList("deleted folder", info.DeletedDirectories(), plan.deletedDirectories);
  ExpectList("new folder", info.NewDirectories(), plan.newDirectories);
}

}  // namespace

void VerifyPublished(const VerificationInput& input, const PatchPlan& plan, const PackedPatch& packed,
                     ProgressBar& progress) {
  CheckDescription(input.folder, plan, packed);
  uint64_t total = 0;
  for (const PackedEntry& entry : packed.entries) total += static_cast<uint64_t>(entry.targetSize);
  progress.Start("Verifying", total);
  std::vector<size_t> schedule(packed.entries.size());
  std::iota(schedule.begin(), schedule.end(), size_t{0});
  std::stable_sort(schedule.begin(), schedule.end(),
                   [&](size_t a, size_t b) { return packed.entries[a].targetSize > packed.entries[b].targetSize; });
  RunJobs(schedule.size(), input.jobs, [&](size_t k) {
    const size_t i = schedule[k];
    const PackedEntry& entry = packed.entries[i];
    FileSystem& files = *GetPlatform().files;
    std::string extracted = JoinPath(input.workFolder, "extracted_" + std::to_string(i));
    std::string rebuilt = JoinPath(input.workFolder, "rebuilt_" + std::to_string(i));
    std::string newFile = JoinPath(input.newRoot, entry.path);
    try {
      PatchArchive(JoinPath(input.folder, entry.archive)).ExtractFile(extracted, entry.path);
      if (entry.kind == EntryKind::Diff) {
        DecodeVcdiffFile(JoinPath(input.oldRoot, entry.path), extracted, rebuilt);
        files.RemoveFile(extracted);
      } else {
        rebuilt = extracted;
      }
      if (!SameFileContents(rebuilt, newFile)) throw Exception("it does not rebuild the NEW file byte for byte.");
    } catch (const Exception& e) {
      files.RemoveFile(extracted);
      files.RemoveFile(rebuilt);
      throw Exception("entry " + entry.path + " of " + entry.archive + ": " + e.Message());
    }
    files.RemoveFile(rebuilt);
    progress.Add(static_cast<uint64_t>(entry.targetSize));
  });
  progress.Finish();
}

}  // namespace twk::mkpatch
