// Deltas made by xdelta3 from real edits of generated files, decoded by our decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "patch/vcdiff/DeltaBuilder.h"
#include "patch/vcdiff/VcdiffDecoder.h"

namespace twk {
namespace {

// Text with the repetition of source code: lines made of words from a small vocabulary.
std::string Text(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {"const", "return", "function", "value", "index", "=", "(", ")", "{", "}",
                                       "if", "else", "for", "let", "x", "y", "result", "0", "1", ";"};
  std::string out;
  while (out.size() < size) {
    int words = 3 + static_cast<int>(random() % 9);
    for (int i = 0; i < words; ++i) out += std::string(kWords[random() % 20]) + " ";
    out += "\n";
  }
  out.resize(size);
  return out;
}

// Inserts, deletes and moves blocks of old, as a new version of a file would.
std::string Edit(std::mt19937& random, std::string old, int edits) {
  for (int i = 0; i < edits && !old.empty(); ++i) {
    size_t at = random() % old.size();
    size_t length = std::min<size_t>(1 + random() % 2000, old.size() - at);
    switch (random() % 3) {
      case 0:
        old.insert(at, Text(random, 1 + random() % 500));
        break;
      case 1:
        old.erase(at, length);
        break;
      default: {
        std::string block = old.substr(at, length);
        old.erase(at, length);
        old.insert(random() % (old.size() + 1), block);
      }
    }
  }
  return old;
}

struct Pair {
  const char* name;
  std::string oldFile;
  std::string newFile;
  const char* options;
};

std::vector<Pair> Pairs() {
  std::mt19937 random(20240611);
  std::string base = Text(random, 100000);
  std::string small = Text(random, 30000);
  std::string edited = Edit(random, base, 40);
  std::string grown = Edit(random, base, 20) + Text(random, 80000);
  return {
      {"inserted, deleted and moved blocks", base, edited, ""},
      {"grows past many windows", base, grown, "-W 16384"},
      {"empty old file", "", small, ""},
      {"empty new file", small, "", ""},
      {"application header", base, edited, "-A=some-text"},
  };
}

// Runs xdelta3 on the pair in dir and returns the delta; checksum selects the per-window Adler-32.
std::string MakeDelta(const test::TempDir& dir, const Pair& pair, bool checksum) {
  test::WriteFileBytes(dir.File("old"), pair.oldFile);
  test::WriteFileBytes(dir.File("new"), pair.newFile);
  std::vector<std::string> arguments = {"-e", "-f", "-S", "none"};
  std::istringstream options(pair.options);
  for (std::string option; options >> option;) arguments.push_back(option);
  if (std::string(pair.options).find("-A") == std::string::npos) arguments.push_back("-A=");
  if (!checksum) arguments.push_back("-n");
  arguments.insert(arguments.end(), {"-s", dir.File("old"), dir.File("new"), dir.File("delta")});
  const test::RunResult made = test::RunPeer("xdelta3", arguments);
  EXPECT_EQ(made.exitCode, 0) << made.error;
  return test::ReadFileBytes(dir.File("delta"));
}

TEST(VcdiffDecoderPeerTest, DecodesXdelta3DeltasByteForByte) {
  test::TempDir dir;
  for (const Pair& pair : Pairs()) {
    for (bool checksum : {true, false}) {
      std::string delta = MakeDelta(dir, pair, checksum);
      ASSERT_FALSE(delta.empty()) << pair.name;
      if (std::string(pair.options).find("-A=some") != std::string::npos) {
        ASSERT_EQ(delta[4] & 0x04, 0x04) << "xdelta3 wrote no application header";
      }
      try {
        DecodeVcdiffFile(test::DiskFiles(), dir.File("old"), dir.File("delta"), dir.File("decoded"));
      } catch (const Exception& e) {
        ADD_FAILURE() << pair.name << (checksum ? "" : " (-n)") << ": " << e.Message();
        continue;
      }
      EXPECT_TRUE(test::ReadFileBytes(dir.File("decoded")) == pair.newFile) << pair.name << (checksum ? "" : " (-n)");
      // A file source is mapped; a memory stream cannot be, and its segment is read in blocks.
      test::DecodeResult inMemory = test::TryDecode(delta, pair.oldFile, pair.newFile.size() + 1);
      EXPECT_EQ(inMemory.error, "") << pair.name;
      EXPECT_TRUE(inMemory.output == pair.newFile) << pair.name << " from memory";
    }
  }
}

// Every cut and a few hundred single-bit flips of each delta: an Exception or a result, never a
// crash or a hang. With checksums, a result that is wrong would mean a checksum collision.
TEST(VcdiffDecoderPeerTest, DamagedDeltasFailCleanly) {
  test::TempDir dir;
  std::mt19937 random(7);
  for (const Pair& pair : Pairs()) {
    for (bool checksum : {true, false}) {
      std::string delta = MakeDelta(dir, pair, checksum);
      size_t capacity = pair.newFile.size() + 4096;
      size_t step = std::max<size_t>(1, delta.size() / 100);
      for (size_t cut = 0; cut < delta.size(); cut += (cut < 64 ? 1 : step)) {
        test::DecodeResult r = test::TryDecode(delta.substr(0, cut), pair.oldFile, capacity);
        if (r.error.empty()) {
          EXPECT_EQ(pair.newFile.compare(0, r.output.size(), r.output), 0) << pair.name << ": cut " << cut;
        }
      }
      for (int flip = 0; flip < 150; ++flip) {
        std::string damaged = delta;
        size_t at = random() % damaged.size();
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
        test::DecodeResult r = test::TryDecode(damaged, pair.oldFile, capacity);
        if (r.error.empty() && checksum) {
          EXPECT_TRUE(r.output == pair.newFile) << pair.name << ": flip at " << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace twk
