#include "twk-mkpatch/ArchivePacking.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>

#include "base/Exception.h"
#include "io/Path.h"
#include "patch/PatchArchiveWriter.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
#include "twk-mkpatch/CompressibilityProbe.h"
#include "twk-mkpatch/DeltaMaker.h"
#include "twk-mkpatch/FileBytes.h"
#include "twk-mkpatch/JobPool.h"
#include "twk-mkpatch/ProgressBar.h"

namespace twk::mkpatch {
namespace {

// An archive entry's name is stored behind a one-byte length.
constexpr size_t kLongestEntryName = 255;

struct EntryResult {
  bool unchanged = false;
  EntryKind kind = EntryKind::New;
  int64_t payloadSize = 0;
  std::string blob;
};

int64_t SizeOf(const std::string& path) {
  std::optional<int64_t> size = GetPlatform().files->FileSize(path);
  if (!size) throw Exception("Cannot read the size of " + ShownPath(path));
  return *size;
}

// Whether the delta comes out smaller than the whole file once compressed, judged without
// compressing either: each side's size times the ratio a sample of it compresses by, both sampled
// the same way so that what the samples miss (repeats far apart) counts alike on both sides.
bool DeltaPays(uint64_t deltaBytes, const SampledCompression& delta, int64_t fileSize, const SampledCompression& file) {
  return static_cast<double>(deltaBytes) * delta.ratio < static_cast<double>(fileSize) * file.ratio;
}

// The preset for a payload: the slow ones only where a sample shows they have something to find.
uint32_t PresetFor(double sampledRatio, uint32_t preset) { return sampledRatio > kIncompressibleRatio ? 0 : preset; }

}  // namespace

std::string ArchiveName(size_t index) { return "patch_" + std::to_string(index) + ".dat"; }

PackedPatch PackEntries(const PatchPlan& plan, const PackingOptions& opts, ProgressBar& progress) {
  FileSystem& files = *GetPlatform().files;
  const size_t commonCount = plan.common.size();
  const size_t count = commonCount + plan.added.size();
  auto fileAt = [&](size_t i) -> const TreeFile& { return i < commonCount ? plan.common[i] : plan.added[i - commonCount]; };
  for (size_t i = 0; i < count; ++i) {
    if (fileAt(i).path.size() > kLongestEntryName) {
      throw Exception("Cannot publish " + ShownPath(fileAt(i).path) + ": an archive entry's name holds at most " +
                      std::to_string(kLongestEntryName) + " bytes.");
    }
  }

  std::unique_ptr<DeltaMaker> deltas;
  if (commonCount > 0) deltas = std::make_unique<DeltaMaker>(opts.deltaWindow, opts.jobs);

  std::vector<EntryResult> results(count);
  uint64_t totalBytes = 0;
  for (size_t i = 0; i < count; ++i) totalBytes += static_cast<uint64_t>(fileAt(i).size);
  progress.Start(commonCount > 0 ? "Making deltas and compressing" : "Compressing", totalBytes);
  // The largest files go first: one big file started last would leave every other core idle
  // while it compresses. The results stay in plan order.
  std::vector<size_t> schedule(count);
  std::iota(schedule.begin(), schedule.end(), size_t{0});
  std::stable_sort(schedule.begin(), schedule.end(), [&](size_t a, size_t b) { return fileAt(a).size > fileAt(b).size; });
  RunJobs(count, opts.jobs, [&](size_t k) {
    const size_t i = schedule[k];
    const TreeFile& file = fileAt(i);
    EntryResult& result = results[i];
    std::string newFile = JoinPath(opts.newRoot, file.path);
    std::string payload = newFile;
    result.payloadSize = file.size;
    std::string delta;
    std::optional<SampledCompression> sampled;
    if (i < commonCount) {
      std::string oldFile = JoinPath(opts.oldRoot, file.path);
      if (SameFileContents(oldFile, newFile)) {
        result.unchanged = true;
        progress.Add(static_cast<uint64_t>(file.size));
        return;
      }
      delta = JoinPath(opts.workFolder, "delta_" + std::to_string(i));
      const VcdiffEncodeStats stats = deltas->MakeDelta(oldFile, newFile, delta);
      const SampledCompression deltaSample = SampleCompression(delta);
      sampled = SampleCompression(newFile);
      if (DeltaPays(stats.deltaBytes, deltaSample, file.size, *sampled)) {
        result.kind = EntryKind::Diff;
        result.payloadSize = static_cast<int64_t>(stats.deltaBytes);
        payload = delta;
        sampled = deltaSample;
      }
    }
    if (!sampled) sampled = SampleCompression(payload);
    result.blob = JoinPath(opts.workFolder, "entry_" + std::to_string(i));
    CompressEntryBlob(*GetPlatform().files, file.path, payload, result.blob, PresetFor(sampled->ratio, opts.preset), sampled->bits);
    if (!delta.empty()) files.RemoveFile(delta);
    progress.Add(static_cast<uint64_t>(file.size));
  });
  progress.Finish();

  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i) {
    if (!results[i].unchanged) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    bool diffA = results[a].kind == EntryKind::Diff, diffB = results[b].kind == EntryKind::Diff;
    if (diffA != diffB) return diffA;
    return fileAt(a).path < fileAt(b).path;
  });

  PackedPatch packed;
  packed.unchangedFiles = static_cast<int64_t>(count - order.size());
  std::unique_ptr<PatchArchiveWriter> writer;
  for (size_t i : order) {
    int64_t blobSize = SizeOf(results[i].blob);
    // An entry larger than the cut size gets an archive of its own rather than failing.
    if (!writer || (writer->GetSize() > 0 && writer->GetSize() + blobSize > opts.archiveSize)) {
      if (writer) writer->Close();
      packed.archives.push_back(ArchiveName(packed.archives.size() + 1));
      writer = std::make_unique<PatchArchiveWriter>(*GetPlatform().files, JoinPath(opts.outputFolder, packed.archives.back()));
    }
    writer->AppendBlob(results[i].blob);
    packed.archiveBytes += blobSize;
    files.RemoveFile(results[i].blob);
    packed.entries.push_back({fileAt(i).path, results[i].kind, packed.archives.back(), results[i].payloadSize,
                              fileAt(i).size});
  }
  if (writer) writer->Close();
  return packed;
}

}  // namespace twk::mkpatch
