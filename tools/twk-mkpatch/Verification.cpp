/*
 * Reads a written patch or build back from disk and compares it with the plan it was made from; a
 * mismatch throws an Exception. VerifyPublished first has CheckDescription load patchinfo.xml and
 * match its lists against the plan and the packed entries, which yields the manifest that the
 * later steps take their sizes and digests from. It then hashes the archives and the files the
 * patch leaves alone, and last extracts or rebuilds the entries in parallel jobs. The jobs share
 * the manifest, the archive indexes and the progress bar, while their scratch files are kept apart
 * by entry number.
 */
#include "twk-mkpatch/Verification.h"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>

#include "base/Exception.h"
#include "io/Path.h"
#include "patch/ManifestFile.h"
#include "patch/PatchArchive.h"
#include "patch/PatchInfoFile.h"
#include "patch/vcdiff/VcdiffDecoder.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"
#include "twk-mkpatch/FileBytes.h"
#include "twk-mkpatch/JobPool.h"
#include "twk-mkpatch/ProgressBar.h"

namespace twk::mkpatch {
namespace {

// Order counts as well as content: the vectors are compared element by element, so the same paths
// in another order fail too, and the message then shows two equal counts.
void ExpectList(const char* what, const std::vector<std::string>& written, const std::vector<std::string>& planned) {
  if (written != planned) {
    throw Exception(std::string("the description's ") + what + " list (" + std::to_string(written.size()) +
                    " entries) differs from the planned one (" + std::to_string(planned.size()) + ").");
  }
}

// The manifest names exactly the files of NEW with their sizes, every delta has its source and
// every archive its entry; the digests are checked against the bytes afterwards.
void CheckManifestPaths(const PatchManifest& manifest, const PatchPlan& plan, const PackedPatch& packed) {
  if (!manifest.hasManifest) throw Exception("the description has no manifest.");
  size_t files = 0;
  // A file that both trees hold is in common whether it changed or not, so common and added
  // together make up the NEW tree.
  for (const std::vector<TreeFile>* list : {&plan.common, &plan.added}) {
    for (const TreeFile& file : *list) {
      const FileIdentity* listed = manifest.FindFile(file.path);
      if (listed == nullptr) throw Exception("the manifest lacks " + ShownPath(file.path) + ".");
      if (listed->size != file.size) throw Exception("the manifest gives " + ShownPath(file.path) + " the wrong size.");
      ++files;
    }
  }
  // Each planned file was found above, so with no path planned twice, equal counts rule out
  // extras: 3 planned and 4 listed means one listed file is not in NEW.
  if (manifest.files.size() != files) throw Exception("the manifest lists files that NEW does not hold.");
  size_t deltas = 0;
  for (const PackedEntry& entry : packed.entries) {
    if (entry.kind != EntryKind::Diff) continue;
    if (manifest.FindDeltaSource(entry.path) == nullptr) throw Exception("the delta of " + entry.path + " has no source hash.");
    ++deltas;
  }
  // The same counting argument as for the files: each packed delta has a source by now, so a
  // higher count means a source without a delta.
  if (manifest.deltaSources.size() != deltas) throw Exception("the description gives source hashes to files it has no delta for.");
  // The archive that holds the manifest itself is counted apart from packed.archives. With two
  // packed archives and a listed manifest archive, the description must list three.
  const size_t manifestArchive = manifest.FindArchive(kManifestArchiveName) != nullptr ? 1 : 0;
  if (manifest.archives.size() != packed.archives.size() + manifestArchive) {
    throw Exception("the description lists other archives than were written.");
  }
  for (const std::string& archive : packed.archives) {
    if (manifest.FindArchive(archive) == nullptr) throw Exception("the description lacks the hash of " + archive + ".");
  }
}

// A null expected means the manifest has no such entry, and it fails like a wrong digest. It is
// tested first, so the pointer is not dereferenced and the file is not hashed for nothing.
void ExpectIdentity(const FileIdentity* expected, const std::string& path, const std::string& what) {
  if (expected == nullptr || IdentityOf(path) != *expected) {
    throw Exception("the size or SHA-256 the description gives " + what + " does not match its bytes.");
  }
}

// Fills *manifest only at the end, after each check has passed, so the caller gets either a
// manifest that agrees with the plan or an Exception.
void CheckDescription(const std::string& folder, const std::string& scratch, const PatchPlan& plan,
                      const PackedPatch& packed, PatchManifest* manifest) {
  // The updater's own load: it refuses any path that would leave the installation.
  PatchInfoFile info;
  info.Load(*GetPlatform().files, JoinPath(folder, "patchinfo.xml"));
  // Slot 0 takes the deltas and slot 1 the other entries, both in packing order. The description's
  // two lists are walked in step with them, so they must keep that order too.
  std::vector<PackedEntry> expected[2];
  for (const PackedEntry& entry : packed.entries) expected[entry.kind == EntryKind::Diff ? 0 : 1].push_back(entry);
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<PatchInfoFileEntry>& listed = kind == 0 ? info.DiffFiles() : info.NewFiles();
    size_t index = 0;
    for (const PatchInfoFileEntry& entry : listed) {
      // The bound is tested first, so a description with more entries than were packed fails here
      // instead of reading past the end.
      if (index >= expected[kind].size() || expected[kind][index].path != entry.path ||
          expected[kind][index].archive != entry.archive) {
        throw Exception("the description lists " + entry.path + " in " + entry.archive + " where it should not.");
      }
      ++index;
    }
    // The description's list ended early, and index is the first entry it lacks: with 5 expected
    // and 3 listed, expected[kind][3] is named.
    if (index != expected[kind].size()) {
      throw Exception("the description lacks " + expected[kind][index].path + ".");
    }
  }
  // A patch's tree is read back from its manifest.dat, as the updater reads it.
  PatchManifest full = info.Manifest();
  // A tree digest without a manifest means that the file list is in the manifest archive. The flag
  // is set after reading it, because CheckManifestPaths refuses a manifest without it.
  if (!full.hasManifest && full.treeDigest) {
    full.files = ReadManifestArchive(*GetPlatform().files, JoinPath(folder, kManifestArchiveName), full, scratch, nullptr);
    full.hasManifest = true;
  }
  CheckManifestPaths(full, plan, packed);
  // The targets repeat part of the tree, so each must be in files with the same identity. count
  // comes first because at would throw a standard exception for an absent path.
  for (const auto& [path, identity] : full.targets) {
    if (full.files.count(path) == 0 || full.files.at(path) != identity) {
      throw Exception("the description gives " + ShownPath(path) + " another size or SHA-256 than its tree.");
    }
  }
  ExpectList("deleted file", info.DeletedFiles(), plan.deletedFiles);
  ExpectList("deleted folder", info.DeletedDirectories(), plan.deletedDirectories);
  ExpectList("new folder", info.NewDirectories(), plan.newDirectories);
  *manifest = full;
}

}  // namespace

void VerifyPublished(const VerificationInput& input, const PatchPlan& plan, const PackedPatch& packed,
                     ProgressBar& progress) {
  PatchManifest manifest;
  // Has to run before the ExpectIdentity calls below: manifest is empty until this returns.
  CheckDescription(input.folder, input.workFolder, plan, packed, &manifest);
  for (const std::string& archive : packed.archives) {
    ExpectIdentity(manifest.FindArchive(archive), JoinPath(input.folder, archive), "the archive " + archive);
  }
  // A file the patch leaves alone must already be what the manifest says.
  {
    std::vector<std::string> paths;
    for (const PackedEntry& entry : packed.entries) paths.push_back(entry.path);
    // binary_search needs sorted input, and the entries come in packing order.
    std::sort(paths.begin(), paths.end());
    for (const TreeFile& file : plan.common) {
      if (!std::binary_search(paths.begin(), paths.end(), file.path)) {
        // No entry ships this file, so the OLD copy is what an updated installation ends with. Its
        // bytes are held against NEW's identity, which catches a changed file that was left out of
        // the patch.
        ExpectIdentity(manifest.FindFile(file.path), JoinPath(input.oldRoot, file.path), file.path + " (unchanged)");
      }
    }
  }
  // Progress is measured in bytes of the finished files, not of the archives, so the jobs' Add
  // calls sum to exactly this total.
  uint64_t total = 0;
  for (const PackedEntry& entry : packed.entries) total += static_cast<uint64_t>(entry.targetSize);
  progress.Start("Verifying", total, packed.entries.size());
  // Holds entry numbers, largest target first, so a big file is not left for the end while other
  // workers idle. Target sizes 5, 90 and 20 give the schedule 1, 2, 0; equal sizes stay in packing
  // order.
  std::vector<size_t> schedule(packed.entries.size());
  std::iota(schedule.begin(), schedule.end(), size_t{0});
  std::stable_sort(schedule.begin(), schedule.end(),
                   [&](size_t a, size_t b) { return packed.entries[a].targetSize > packed.entries[b].targetSize; });
  // Each archive is indexed once, for the names it holds, and the jobs share the index instead of
  // searching for every name anew.
  std::map<std::string, std::shared_ptr<PatchArchive::EntryNames>> collected;
  for (const PackedEntry& entry : packed.entries) {
    std::shared_ptr<PatchArchive::EntryNames>& set = collected[entry.archive];
    // operator[] leaves a null pointer the first time an archive is seen; later entries of that
    // archive add to the same set.
    if (!set) set = std::make_shared<PatchArchive::EntryNames>();
    set->insert(entry.path);
  }
  // Complete before the jobs start. They only read it, through at, which unlike operator[] cannot
  // insert, so the map needs no lock.
  std::map<std::string, std::shared_ptr<const PatchArchiveIndex>> indexes;
  for (const auto& [archive, set] : collected) indexes[archive] = PatchArchive(*GetPlatform().files, JoinPath(input.folder, archive), set).Index();
  RunJobs(schedule.size(), input.jobs, [&](size_t k) {
    // k is the place in the schedule and i the place in packed.entries. The scratch names use i,
    // which is unique to the entry, so jobs running at the same time do not overwrite each other's
    // files.
    const size_t i = schedule[k];
    const PackedEntry& entry = packed.entries[i];
    FileSystem& files = *GetPlatform().files;
    std::string extracted = JoinPath(input.workFolder, "extracted_" + std::to_string(i));
    std::string rebuilt = JoinPath(input.workFolder, "rebuilt_" + std::to_string(i));
    std::string newFile = JoinPath(input.newRoot, entry.path);
    try {
      PatchArchive(*GetPlatform().files, JoinPath(input.folder, entry.archive), indexes.at(entry.archive)).ExtractFile(extracted, entry.path);
      if (entry.kind == EntryKind::Diff) {
        // Checked before decoding, so a wrong source hash is reported as such and not as a delta
        // that rebuilds the wrong bytes.
        ExpectIdentity(manifest.FindDeltaSource(entry.path), JoinPath(input.oldRoot, entry.path), "the delta's source");
        DecodeVcdiffFile(*GetPlatform().files, JoinPath(input.oldRoot, entry.path), extracted, rebuilt);
        files.RemoveFile(extracted);
      } else {
        // A new file is complete once extracted. Both names now mean one file, so the RemoveFile
        // after the checks deletes it.
        rebuilt = extracted;
      }
      if (!SameFileContents(rebuilt, newFile)) throw Exception("it does not rebuild the NEW file byte for byte.");
      // The bytes are known to equal the NEW file here, so a failure now means that the manifest's
      // size or digest is wrong.
      ExpectIdentity(manifest.FindFile(entry.path), rebuilt, "the file");
    } catch (const Exception& e) {
      // The scratch files go first, then the error is thrown again with the entry and archive in
      // front, since the inner messages may name neither.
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
