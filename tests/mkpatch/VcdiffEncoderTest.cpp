// Deltas made by our encoder, decoded by our decoder and by xdelta3 -d, byte for byte.
#include "twk-mkpatch/VcdiffEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "patch/vcdiff/VcdiffDecoder.h"

namespace twk::mkpatch {
namespace {

// Takes the low byte of each draw. The generator is shared by reference, so each call moves it on
// and the order of calls decides the data that later calls give.
std::string Random(std::mt19937& random, size_t size) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Text with the repetition of source code.
std::string Text(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {"const", "return", "function", "value", "index", "=", "(", ")", "{", "}",
                                       "if", "else", "for", "let", "x", "y", "result", "0", "1", ";"};
  std::string out;
  while (out.size() < size) {
    // Each line has 3 to 11 words.
    for (int i = 3 + static_cast<int>(random() % 9); i > 0; --i) out += std::string(kWords[random() % 20]) + " ";
    out += "\n";
  }
  // The last line usually overshoots, so the text is cut to exactly the size asked for.
  out.resize(size);
  return out;
}

// Machine code as a new build changes it: the same instructions shifted by an insertion, with the
// 4-byte displacements that point across the insertion changed by its length.
std::pair<std::string, std::string> ShiftedCode(std::mt19937& random, size_t size) {
  std::string old = Random(random, size);
  std::string changed = old;
  // One byte changes at offset 7 and then every 16 to 63 bytes, so the stretches that still match
  // the old code are short. The 300 new bytes go in at a third of the length, after these changes.
  for (size_t at = 7; at + 4 < changed.size(); at += 16 + random() % 48) changed[at] = static_cast<char>(changed[at] + 0x40);
  return {old, changed.substr(0, size / 3) + Random(random, 300) + changed.substr(size / 3)};
}

// A source holding the target twice, each copy damaged every 20 bytes where the other is whole:
// at every position some copy reaches past the next damage, so the parse weighs stretches longer
// than it holds at once.
std::pair<std::string, std::string> TwoDamagedCopies(std::mt19937& random, size_t size) {
  const std::string target = Random(random, size);
  std::string a = target, b = target;
  // The first copy is damaged at 0, 20, 40 and the second at 10, 30, 50. From position 11 the
  // first copy matches up to 19, while the second goes on to 29; from 21 the first is again the
  // longer one. XOR with a nonzero value changes the byte whatever it was.
  for (size_t at = 0; at < size; at += 20) a[at] = static_cast<char>(a[at] ^ 0x55);
  for (size_t at = 10; at < size; at += 20) b[at] = static_cast<char>(b[at] ^ 0x55);
  return {a + b, target};
}

struct Case {
  const char* name;
  std::string source;
  std::string target;
  VcdiffEncoderLimits limits;
  // The delta may be at most this share of the target (plus a few bytes of headers); 0: no bound.
  double largestShare = 0;
};

// Builds the inputs with a fixed seed, so each run tests the same bytes. A draw added or removed
// here changes the data of the cases drawn after it.
std::vector<Case> Cases() {
  std::mt19937 random(20250101);
  const std::string text = Text(random, 200000);
  const std::string binary = Random(random, 300000);
  VcdiffEncoderLimits smallWindows;
  smallWindows.windowBytes = 16 << 10;
  VcdiffEncoderLimits smallSegments;  // the memory bound well below the source
  smallSegments.segmentBytes = 64 << 10;
  smallSegments.windowBytes = 32 << 10;
  VcdiffEncoderLimits threaded = smallWindows;
  threaded.threads = 4;
  VcdiffEncoderLimits threadedSegments = smallSegments;
  threadedSegments.threads = 3;
  // The first and last 50000 bytes trade places around the middle 100000, so the target has no
  // bytes that the source lacks.
  std::string moved = text.substr(150000) + text.substr(50000, 100000) + text.substr(0, 50000);
  // Replaces the 1000 bytes at 30000 with 700 new ones and drops the 4000 bytes at 121000, which
  // leaves 195700 of 200000.
  std::string edited = text.substr(0, 30000) + Text(random, 700) + text.substr(31000, 90000) + text.substr(125000);
  auto [code, shifted] = ShiftedCode(random, 400000);
  auto [damaged, whole] = TwoDamagedCopies(random, 20000);
  // The thread test below picks a case by its position in this list, so a case inserted before
  // "moved blocks across windows" shifts that index.
  return {
      {"empty source", "", text, {}, 0},
      {"empty target", text, "", {}, 0},
      {"both empty", "", "", {}, 0},
      {"identical", text, text, {}, 0.001},
      {"identical, small windows", text, text, smallWindows, 0.02},
      {"moved blocks", text, moved, {}, 0.001},
      {"inserted and deleted runs", text, edited, {}, 0.01},
      {"moved blocks across windows", text, moved, smallWindows, 0.02},
      {"one repeated byte", std::string(100000, 'a'), std::string(250000, 'a'), {}, 0.001},
      {"repeated byte from nothing", "", std::string(250000, '\0'), {}, 0.001},
      {"source larger than the memory bound", binary, binary.substr(0, 100000) + "edit" + binary.substr(100000),
       smallSegments, 0.02},
      {"source larger than the memory bound, windows at once", binary,
       binary.substr(0, 100000) + "edit" + binary.substr(100000), threadedSegments, 0.02},
      {"moved blocks, windows at once", text, moved, threaded, 0.02},
      {"random data", binary, Random(random, 100000), {}, 0},
      {"random data in both, shared middle", binary, Random(random, 5000) + binary.substr(1000, 200000), {}, 0.05},
      {"shifted machine code", code, shifted, {}, 0.45},
      {"two damaged copies of the target in the source", damaged, whole, {}, 0.5},
      {"target shorter than a hash", "abcdefgh", "abc", {}, 0},
  };
}

// Runs the encoder over the case's strings and joins the pieces it hands to the callback, in the
// order they arrive. The statistics are returned through the pointer, which must not be null.
std::string Encode(const Case& c, VcdiffEncodeStats* stats) {
  std::string delta;
  *stats = VcdiffEncoder(c.limits).Encode(reinterpret_cast<const uint8_t*>(c.source.data()), c.source.size(),
                                          reinterpret_cast<const uint8_t*>(c.target.data()), c.target.size(),
                                          [&](const uint8_t* bytes, size_t n) {
                                            delta.append(reinterpret_cast<const char*>(bytes), n);
                                          });
  return delta;
}

TEST(VcdiffEncoderTest, OurDecoderAndXdelta3RebuildEveryTarget) {
  test::TempDir dir;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    VcdiffEncodeStats stats;
    const std::string delta = Encode(c, &stats);
    // The count the encoder reports must equal the bytes the callback really received.
    EXPECT_EQ(stats.deltaBytes, delta.size());
    if (c.largestShare > 0) {
      // The 64 bytes leave room for headers where the share alone would be tiny: the identical
      // 200000-byte text may take 200 + 64 = 264 bytes.
      EXPECT_LE(static_cast<double>(delta.size()), c.largestShare * static_cast<double>(c.target.size()) + 64);
    }
    // The cases share these file names, so each one overwrites the files of the case before.
    test::WriteFileBytes(dir.File("old"), c.source);
    test::WriteFileBytes(dir.File("delta"), delta);
    try {
      DecodeVcdiffFile(test::DiskFiles(), dir.File("old"), dir.File("delta"), dir.File("ours"));
      // Comparing inside EXPECT_TRUE keeps a failure from printing hundreds of thousands of bytes.
      EXPECT_TRUE(test::ReadFileBytes(dir.File("ours")) == c.target) << "our decoder";
    } catch (const Exception& e) {
      // A failure of our decoder is recorded without leaving the loop, so xdelta3 still judges the
      // same delta and shows which side is at fault.
      ADD_FAILURE() << "our decoder: " << e.Message();
    }
    const test::RunResult peer =
        test::RunPeer("xdelta3", {"-d", "-f", "-s", dir.File("old"), dir.File("delta"), dir.File("peer")});
    // A failed run ends the whole test here, since the output file could be absent or still be
    // that of an earlier case.
    ASSERT_EQ(peer.exitCode, 0) << peer.error;
    EXPECT_TRUE(test::ReadFileBytes(dir.File("peer")) == c.target) << "xdelta3 -d";
  }
}

TEST(VcdiffEncoderTest, TheSameInputsGiveTheSameDeltaOnAnyNumberOfThreads) {
  Case c = Cases()[7];  // moved blocks across windows
  VcdiffEncodeStats stats;
  const std::string alone = Encode(c, &stats);
  // A second run with unchanged limits comes first, so a difference with five threads cannot be
  // blamed on output that varies by itself.
  EXPECT_TRUE(Encode(c, &stats) == alone);
  c.limits.threads = 5;
  EXPECT_TRUE(Encode(c, &stats) == alone);
}

TEST(VcdiffEncoderTest, RefusesWindowsTheDecoderWouldRefuse) {
  VcdiffEncoderLimits tooLarge;
  // One byte above 64 MiB. The constructor must already throw, before any input is given.
  tooLarge.windowBytes = (int64_t{64} << 20) + 1;
  EXPECT_THROW(VcdiffEncoder{tooLarge}, Exception);
  VcdiffEncoderLimits empty;
  empty.windowBytes = 0;
  EXPECT_THROW(VcdiffEncoder{empty}, Exception);
}

}  // namespace
}  // namespace twk::mkpatch
