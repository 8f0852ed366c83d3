/*
 * Packs five generated files through PackEntries and checks two choices from the outside: whether
 * an entry is stored as a delta or whole, and which dictionary size its LZMA stream states. Both
 * trees are written to a temporary folder first, the plan then lists their files with their new
 * sizes, and the finished archive is read back and walked by hand. The inputs come from fixed
 * seeds, so a run packs the same bytes as the one before it.
 */
#include "twk-mkpatch/ArchivePacking.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "fakes/TempDir.h"
#include "io/Path.h"
#include "twk-mkpatch/ProgressBar.h"

namespace twk::mkpatch {
namespace {

std::string Random(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Text that compresses well, as the lines differ only in a number below 5000. The loop overshoots
// by up to a line, and the resize then cuts the text to exactly size bytes.
std::string Words(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out += "line " + std::to_string(random() % 5000) + " of the level script\n";
  out.resize(size);
  return out;
}

// The dictionary size each entry's LZMA header states, by entry name: the name length, the name,
// the 40-bit length of the stream, then the stream's properties byte and its dictionary size.
std::map<std::string, uint32_t> Dictionaries(const std::string& archive) {
  std::map<std::string, uint32_t> found;
  // Each pass steps over one whole entry. For "noise.bin" the name takes 1 + 9 bytes and the
  // length 5, so its stream starts 15 bytes after the entry does.
  for (size_t at = 0; at < archive.size();) {
    const size_t nameLength = static_cast<uint8_t>(archive[at]);
    const std::string name = archive.substr(at + 1, nameLength);
    at += 1 + nameLength;
    uint64_t length = 0;
    // The lowest byte comes first: 00 00 10 00 00 is 0x100000, or 1 MiB. The cast to uint8_t keeps
    // a byte above 0x7f from being sign-extended into the higher bits.
    for (int i = 0; i < 5; ++i) length |= uint64_t{static_cast<uint8_t>(archive[at + i])} << (8 * i);
    at += 5;
    uint32_t dictionary = 0;
    // The position stays at the start of the stream, since the stream's length counts these header
    // bytes too; moving it here would make the jump below land past the next entry.
    for (int i = 0; i < 4; ++i) dictionary |= uint32_t{static_cast<uint8_t>(archive[at + 1 + i])} << (8 * i);
    found[name] = dictionary;
    at += length;
  }
  return found;
}

// Each changed file ships as the smaller of its delta and itself, and a payload that does not
// compress is compressed with the fastest preset (its dictionary is that preset's 256 KiB, where
// preset 7 takes one as large as the file).
TEST(ArchivePackingTest, ChoosesDeltaOrWholeFileAndSparesTheSlowPresetOnNoise) {
  test::TempDir dir;
  const std::string text = Words(1, 300000);
  std::string edited = text;
  edited.replace(150000, 4, "EDIT");
  const std::string noise = Random(2, 1 << 20);
  std::string noiseEdited = noise;
  noiseEdited[4000] ^= 0x55;
  // One case for each outcome: small edits leave a delta far below the whole file, while two
  // unrelated random files share nothing to copy, so replaced.bin ships whole as New although OLD
  // has it too.
  const std::map<std::string, std::pair<std::string, std::string>> common = {
      {"edited.txt", {text, edited}},
      {"replaced.bin", {Random(3, 200000), Random(4, 200000)}},
      {"edited.bin", {noise, noiseEdited}},
  };
  const std::map<std::string, std::string> added = {{"noise.bin", Random(5, 1 << 20)}, {"words.txt", Words(6, 1 << 20)}};
  PatchPlan plan;
  for (const auto& [name, versions] : common) {
    test::WriteFileBytes(dir.File("old/" + name), versions.first);
    test::WriteFileBytes(dir.File("new/" + name), versions.second);
    plan.common.push_back({name, static_cast<int64_t>(versions.second.size())});
  }
  for (const auto& [name, bytes] : added) {
    test::WriteFileBytes(dir.File("new/" + name), bytes);
    plan.added.push_back({name, static_cast<int64_t>(bytes.size())});
  }
  std::filesystem::create_directories(test::FsPath(dir.File("work")));
  std::filesystem::create_directories(test::FsPath(dir.File("out")));
  PackingOptions opts;
  opts.oldRoot = dir.File("old");
  opts.newRoot = dir.File("new");
  opts.workFolder = dir.File("work");
  opts.outputFolder = dir.File("out");
  opts.jobs = 2;
  std::ostringstream silent;
  ProgressBar progress(silent, false);
  const PackedPatch packed = PackEntries(test::DiskFiles(), plan, opts, progress);

  // Keyed by path, so the comparison does not depend on the order in which the two jobs finish.
  std::map<std::string, EntryKind> kinds;
  for (const PackedEntry& entry : packed.entries) kinds[entry.path] = entry.kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"edited.bin", EntryKind::Diff},
                                                      {"edited.txt", EntryKind::Diff},
                                                      {"noise.bin", EntryKind::New},
                                                      {"replaced.bin", EntryKind::New},
                                                      {"words.txt", EntryKind::New}}));
  ASSERT_EQ(packed.archives, std::vector<std::string>{"patch_1.dat"});
  const std::map<std::string, uint32_t> dictionaries = Dictionaries(test::ReadFileBytes(dir.File("out/patch_1.dat")));
  EXPECT_EQ(dictionaries.at("noise.bin"), 256u << 10);
  EXPECT_EQ(dictionaries.at("words.txt"), 1u << 20);
}

}  // namespace
}  // namespace twk::mkpatch
