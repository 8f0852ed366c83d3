/*
 * Packs a small patch from an OLD and a NEW folder on disk, then checks that VerifyPublished
 * accepts a true description of it and names the fault in each spoiled one. The folders are
 * scanned, planned and packed once, and a true manifest is taken from the resulting files. Each
 * case then copies that manifest, spoils one thing, writes the description into the output folder
 * and runs the check against the same plan and packed entries.
 */
#include "twk-mkpatch/Verification.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "fakes/ErrorOf.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "patch/PatchInfoFile.h"
#include "twk-mkpatch/FileBytes.h"
#include "twk-mkpatch/ProgressBar.h"
#include "twk-mkpatch/TreeScan.h"

namespace twk::mkpatch {
namespace {

using test::ErrorOf;
using test::TempDir;
using test::WriteFileBytes;

// The read-back check refuses a description whose sizes and hashes do not match the bytes, one
// fault at a time, and accepts the true one.
TEST(VerificationTest, ManifestAndHashesMustMatchTheBytes) {
  TempDir dir;
  std::string text;
  // The 2000 lines make 18890 bytes, of which the new version repeats all and adds 5, so the file
  // is packed as a delta. The delta cases below depend on that.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFileBytes(dir.File("old/changed.txt"), text);
  WriteFileBytes(dir.File("new/changed.txt"), text + "more\n");
  WriteFileBytes(dir.File("old/same.txt"), "same");
  WriteFileBytes(dir.File("new/same.txt"), "same");
  WriteFileBytes(dir.File("new/added.txt"), "added");
  std::filesystem::create_directories(dir.File("out"));
  std::filesystem::create_directories(dir.File("work"));

  const PatchPlan plan = PlanChanges(ScanTree(dir.File("old"), "OLD"), ScanTree(dir.File("new"), "NEW"));
  std::ostringstream silent;
  ProgressBar progress(silent, false);
  PackingOptions packing;
  packing.oldRoot = dir.File("old");
  packing.newRoot = dir.File("new");
  packing.workFolder = dir.File("work");
  packing.outputFolder = dir.File("out");
  const PackedPatch packed = PackEntries(plan, packing, progress);
  // The unchanged file gets no entry: only the delta and the added file are packed.
  ASSERT_EQ(packed.entries.size(), 2u);
  ASSERT_EQ(packed.entries[0].kind, EntryKind::Diff);

  PatchInfoContent content;
  for (const PackedEntry& entry : packed.entries) {
    (entry.kind == EntryKind::Diff ? content.diffFiles : content.newFiles).push_back({entry.path, entry.archive});
  }
  // The identities are computed from the files themselves: the rebuilt files from NEW, the delta's
  // source from OLD and the archive from the output folder.
  PatchManifest truth;
  truth.hasManifest = true;
  for (const char* name : {"changed.txt", "same.txt", "added.txt"}) {
    truth.files[name] = IdentityOf(dir.File(std::string("new/") + name));
  }
  truth.deltaSources["changed.txt"] = IdentityOf(dir.File("old/changed.txt"));
  truth.archives["patch_1.dat"] = IdentityOf(dir.File("out/patch_1.dat"));

  struct Case {
    const char* what;
    std::function<void(PatchManifest&)> spoil;
    const char* message;  // empty: accepted
  };
  // Flipping one bit of a hash is sure to make it differ, whatever its value. Each message is
  // specific to its fault, so a case cannot pass because some other check failed first.
  const Case cases[] = {
      {"true", [](PatchManifest&) {}, ""},
      {"no manifest", [](PatchManifest& m) { m = PatchManifest(); }, "the description has no manifest."},
      {"a file missing", [](PatchManifest& m) { m.files.erase("same.txt"); }, "the manifest lacks same.txt."},
      {"a file too many", [&](PatchManifest& m) { m.files["ghost.txt"] = truth.files["same.txt"]; },
       "the manifest lists files that NEW does not hold."},
      {"a wrong size", [](PatchManifest& m) { m.files["added.txt"].size += 1; },
       "the manifest gives added.txt the wrong size."},
      {"a rebuilt file's hash", [](PatchManifest& m) { m.files["changed.txt"].sha256[0] ^= 1; },
       "the size or SHA-256 the description gives the file does not match its bytes."},
      {"an unchanged file's hash", [](PatchManifest& m) { m.files["same.txt"].sha256[5] ^= 1; },
       "the size or SHA-256 the description gives same.txt (unchanged) does not match its bytes."},
      {"a delta source's hash", [](PatchManifest& m) { m.deltaSources["changed.txt"].sha256[31] ^= 1; },
       "the size or SHA-256 the description gives the delta's source does not match its bytes."},
      {"a delta without source", [](PatchManifest& m) { m.deltaSources.clear(); },
       "the delta of changed.txt has no source hash."},
      {"an archive's size", [](PatchManifest& m) { m.archives["patch_1.dat"].size -= 1; },
       "the size or SHA-256 the description gives the archive patch_1.dat does not match its bytes."},
  };
  for (const Case& c : cases) {
    // Starts again from the true manifest, so the faults of earlier cases do not add up.
    content.manifest = truth;
    c.spoil(content.manifest);
    // Replaces the description of the case before; the archive beside it stays as packed.
    ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), JoinPath(dir.File("out"), "patchinfo.xml"), content));
    VerificationInput input;
    input.folder = dir.File("out");
    input.oldRoot = dir.File("old");
    input.newRoot = dir.File("new");
    input.workFolder = dir.File("work");
    const std::string error = ErrorOf([&] { VerifyPublished(input, plan, packed, progress); });
    // An empty message is found in any text, so this line proves nothing for the accepted case.
    // The comparison below requires that case to give no error at all.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    if (*c.message == '\0') {
      EXPECT_EQ(error, "") << c.what;
    }
  }
}

}  // namespace
}  // namespace twk::mkpatch
