#include "patch/vcdiff/VcdiffDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fakes/CountingStream.h"
#include "fakes/ErrorOf.h"
#include "fakes/ForwardingFileSystem.h"
#include "fakes/LzmaPeers.h"
#include "fakes/TempDir.h"
#include "io/ByteBudget.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "io/SequentialStream.h"
#include "patch/vcdiff/CodeTable.h"
#include "patch/vcdiff/DeltaBuilder.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using test::Adler32;
using test::Bytes;
using test::DecodeResult;
using test::DecodeInMemory;
using test::Header;
using test::TryDecode;
using test::Varint;
using test::WindowFields;

// Sixteen bytes, so that the segment of ValidWindow covers the whole source and the first byte of
// the window has address 16.
const std::string kSource = "0123456789abcdef";
// In the order of the instructions: 01234567 copied, XYZ added, rrrrr run, YZrrrrrYZr copied from
// the window itself, cdef copied. That is 8 + 3 + 5 + 10 + 4 = 30 bytes.
const std::string kExpected = "01234567XYZrrrrrYZrrrrrYZrcdef";

// One window that uses every instruction: COPY from the source, ADD, RUN with an explicit size,
// an overlapping COPY within the window (mode SELF, explicit size) and a COPY in mode HERE.
WindowFields ValidWindow() {
  WindowFields w;
  // Bit 0 takes the segment from the source; bit 2 says that a checksum of the window's target
  // bytes follows the section lengths.
  w.indicator = 0x01 | 0x04;
  w.segmentLength = 16;
  w.segmentPosition = 0;
  w.targetLength = 30;
  w.data = "XYZr";
  // 0x18 is COPY 8 in mode SELF, 0x04 is ADD 3, 0x00 is RUN with its size (5) in the next byte,
  // 0x13 is COPY in mode SELF with its size (10) in the next byte, and 0x24 is COPY 4 in mode
  // HERE.
  w.instructions = Bytes({0x18, 0x04, 0x00, 0x05, 0x13, 0x0A, 0x24});
  // Addresses run through the segment and then on into the window. 16 + 9 is the Y at window
  // position 9; only seven bytes exist from there when the COPY of 10 starts, so its last three
  // are bytes it has just written itself. A HERE address is a distance back: 26 bytes are written
  // by then, so here is 16 + 26 = 42, and 42 - 30 = 12 is the c of the source.
  w.addresses = Varint(0) + Varint(16 + 9) + Varint(42 - 12);
  w.checksum = Adler32(kExpected);
  return w;
}

TEST(VcdiffDecoderTest, ValidDeltasProduceTheirTargets) {
  WindowFields overlap;  // a COPY of 5 at (position - 1) repeats the last byte
  overlap.targetLength = 6;
  overlap.data = "ab";
  overlap.instructions = Bytes({0x03, 0x14});  // ADD 2, COPY 4 from window position 1
  // With no segment, address 1 is window position 1, the b. It is the last byte there when the
  // COPY starts, so the bytes have to be copied one after the other, front to back, for the b to
  // repeat.
  overlap.addresses = Varint(1);
  WindowFields lastByte;
  lastByte.targetLength = 6;
  lastByte.data = "q";
  lastByte.instructions = Bytes({0x02, 0x13, 0x05});  // ADD 1, COPY of explicit size 5
  lastByte.addresses = Varint(0);
  WindowFields explicitAdd;  // opcode 1 of the default table: ADD with its size in the instructions
  explicitAdd.targetLength = 20;
  explicitAdd.data = "abcdefghijklmnopqrst";
  // The opcodes with a size built in stop at ADD 17, so 20 bytes need the explicit form. A size
  // below 128 is its own varint.
  explicitAdd.instructions = Bytes({0x01, 20});
  WindowFields run;
  run.targetLength = 300;
  run.data = "z";
  // 300 is 2 * 128 + 44, so its varint takes two bytes, 0x82 0x2C.
  run.instructions = Bytes({0x00}) + Varint(300);
  WindowFields empty;  // a window of no bytes
  empty.indicator = 0x04;
  // The Adler-32 of no bytes is 1: the low sum starts at 1 and the high sum at 0.
  empty.checksum = 1;

  // The worked example is written out as bytes and so does not depend on WindowFields encoding
  // correctly: an 8-byte source segment at 0, 12 bytes of body, 12 bytes of target, sections of 4,
  // 2 and 1 bytes, then COPY 8 (0x18) from address 0 and ADD 4 (0x05) of WXYZ.
  struct Case {
    const char* name;
    std::string delta;
    std::string source;
    std::string expected;
  } cases[] = {
      {"worked example",
       Bytes({0xD6, 0xC3, 0xC4, 0x00, 0x00, 0x01, 0x08, 0x00, 0x0C, 0x0C, 0x00, 0x04, 0x02, 0x01, 0x57, 0x58, 0x59,
              0x5A, 0x18, 0x05, 0x00}),
       "ABCDEFGH", "ABCDEFGHWXYZ"},
      {"header only", Header(), "ignored", ""},
      {"every instruction", Header() + ValidWindow().Encode(), kSource, kExpected},
      {"overlapping copy", Header() + overlap.Encode(), "", "abbbbb"},
      {"copy of the last byte", Header() + lastByte.Encode(), "", "qqqqqq"},
      {"explicit ADD size", Header() + explicitAdd.Encode(), "", "abcdefghijklmnopqrst"},
      {"run", Header() + run.Encode(), "", std::string(300, 'z')},
      {"empty window", Header() + empty.Encode(), "", ""},
      {"two windows", Header() + ValidWindow().Encode() + explicitAdd.Encode(), kSource,
       kExpected + "abcdefghijklmnopqrst"},
      {"application header", Header(0x04) + Varint(9) + "some-text" + ValidWindow().Encode(), kSource, kExpected},
  };
  for (const Case& c : cases) {
    test::DecodeResult r = TryDecode(c.delta, c.source);
    EXPECT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.output, c.expected) << c.name;
  }
}

TEST(VcdiffDecoderTest, CorruptDeltasAreRefusedWithAMessage) {
  using Edit = std::function<void(std::string& header, WindowFields& w)>;
  struct Case {
    const char* name;
    Edit edit;
    const char* message;
  } cases[] = {
      {"bad magic", [](std::string& h, WindowFields&) { h[1] = 'X'; }, "Invalid VCDIFF header in delta stream"},
      {"version 1", [](std::string& h, WindowFields&) { h[3] = 1; }, "can only read delta streams of version 0"},
      {"secondary compressor", [](std::string& h, WindowFields&) { h[4] = 0x03; },
       "does not handle delta stream using secondary compressors"},
      {"reserved header bit", [](std::string& h, WindowFields&) { h[4] = 0x08; },
       "Invalid header indicator - bits 3-7 not all zero."},
      {"application data past the end", [](std::string& h, WindowFields&) { h = Header(0x04) + Varint(5000); },
       "Application data of 5000 bytes is longer than the rest of the delta"},
      {"source and target segment", [](std::string&, WindowFields& w) { w.indicator |= 0x02; },
       "Invalid window indicator - bits 0 and 1 both set."},
      {"segment longer than the source", [](std::string&, WindowFields& w) { w.segmentLength = 17; },
       "Source segment of 17 bytes at 0 reaches past the 16 bytes of the source"},
      {"segment beyond the source", [](std::string&, WindowFields& w) { w.segmentPosition = 1; },
       "Source segment of 16 bytes at 1 reaches past"},
      {"segment length beyond 4 GiB", [](std::string&, WindowFields& w) { w.segmentLength = uint64_t{1} << 32; },
       "Source segment of 4294967296 bytes at 0 reaches past the 16 bytes of the source"},
      {"segment position at the largest varint",
       [](std::string&, WindowFields& w) { w.segmentPosition = uint64_t{0x7FFFFFFFFFFFFFFF}; },
       "Source segment of 16 bytes at 9223372036854775807 reaches past the 16 bytes of the source"},
      {"target segment not yet written", [](std::string&, WindowFields& w) { w.indicator = 0x02 | 0x04; },
       "Target segment of 16 bytes at 0 reaches past the 0 bytes of the target written so far"},
      {"window size too large by one", [](std::string&, WindowFields& w) { w.targetLength = 31; },
       "Instructions produce 30 bytes but the target window length is 31"},
      {"window size too small by one", [](std::string&, WindowFields& w) { w.targetLength = 29; },
       "Instructions produce more than the target window length of 29 bytes"},
      {"window length beyond 4 GiB", [](std::string&, WindowFields& w) { w.targetLength = uint64_t{1} << 33; },
       "Target window length 8589934592 is beyond the limit of 67108864 bytes"},
      {"window length varint of 11 bytes",
       [](std::string&, WindowFields& w) { w.rawTargetLength = std::string(10, '\x80') + "\x1E"; },
       "Invalid 7-bit encoded integer"},
      {"window length of 2^63", [](std::string&, WindowFields& w) { w.rawTargetLength = Varint(uint64_t{1} << 63); },
       "Invalid 7-bit encoded integer"},
      {"section length beyond 2 GiB", [](std::string&, WindowFields& w) { w.dataLength = int64_t{1} << 31; },
       "Data section length 2147483648 is beyond 2 GiB"},
      {"compressed sections", [](std::string&, WindowFields& w) { w.deltaIndicator = 1; },
       "VcdiffDecoder is unable to handle compressed delta sections."},
      {"data section length too large", [](std::string&, WindowFields& w) { w.dataLength = 5; },
       "Section lengths (data 5, instructions 7, addresses 3 bytes) exceed the 14 bytes left in the delta"},
      {"instructions section length too large", [](std::string&, WindowFields& w) { w.instructionsLength = 8; },
       "exceed the 14 bytes left"},
      {"addresses section length too large", [](std::string&, WindowFields& w) { w.addressesLength = 1000; },
       "exceed the 14 bytes left"},
      {"ADD past the data", [](std::string&, WindowFields& w) { w.instructions[1] = 0x12; },
       "ADD of 17 bytes reaches past the end of the data section (4 bytes left)"},
      {"RUN past the data", [](std::string&, WindowFields& w) { w.data = "XYZ"; },
       "RUN reaches past the end of the data section"},
      {"COPY at here", [](std::string&, WindowFields& w) { w.addresses = Varint(0) + Varint(32) + Varint(30); },
       "COPY address 32 in mode 0 is not below the current position 32"},
      {"COPY beyond here", [](std::string&, WindowFields& w) { w.addresses = Varint(0) + Varint(4000); },
       "COPY address 4000 in mode 0 is not below the current position 32"},
      {"COPY before the start", [](std::string&, WindowFields& w) { w.addresses = Varint(0) + Varint(25) + Varint(43); },
       "COPY address -1 in mode 1 is not below the current position 42"},
      {"COPY past the source segment", [](std::string&, WindowFields& w) { w.addresses = Varint(9) + Varint(25) + Varint(30); },
       "COPY of 8 bytes at 9 reaches past the end of the 16-byte segment"},
      {"addresses run out", [](std::string&, WindowFields& w) { w.addresses = Varint(0) + Varint(25); },
       "ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File:  Size: 2"},
      {"size varint cut off", [](std::string&, WindowFields& w) { w.instructions = Bytes({0x18, 0x04, 0x00}); },
       "ReadBigEndian7BitEncodedInt: End of stream reached with bytes left to read. File:  Size: 3"},
      {"COPY size beyond 2^63", [](std::string&, WindowFields& w) { w.instructions = Bytes({0x13}) + Varint(uint64_t{1} << 63); },
       "ReadBigEndian7BitEncodedInt: Invalid 7-bit encoded integer in stream. File:  Size: 11"},
      {"COPY size beyond the window, 64 bits",
       [](std::string&, WindowFields& w) { w.instructions = Bytes({0x13}) + Varint(uint64_t{1} << 40) + w.instructions; },
       "Instructions produce more than the target window length of 30 bytes (an instruction of 1099511627776 bytes"},
      {"COPY address beyond 2^32 in near mode",
       [](std::string&, WindowFields& w) {
         w.instructions.back() = 0x34;  // COPY of 4 in mode 2: near slot 0 (address 0) plus the varint
         w.addresses = Varint(0) + Varint(25) + Varint(uint64_t{1} << 32);
       },
       "COPY address 4294967296 in mode 2 is not below the current position 42"},
      {"bad Adler-32", [](std::string&, WindowFields& w) { w.checksum ^= 0x100; },
       "Invalid Checksum after decoding window"},
  };
  for (const Case& c : cases) {
    std::string header = Header();
    WindowFields w = ValidWindow();
    c.edit(header, w);
    std::string error = TryDecode(header + w.Encode(), kSource).error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST(VcdiffDecoderTest, TruncatedAtEveryByteFailsNamingTheDelta) {
  std::string delta = Header() + ValidWindow().Encode() + ValidWindow().Encode();
  size_t firstWindowEnd = 5 + ValidWindow().Encode().size();
  test::TempDir dir;
  for (size_t cut = 0; cut < delta.size(); ++cut) {
    if (cut == 5 || cut == firstWindowEnd) {
      EXPECT_EQ(TryDecode(delta.substr(0, cut), kSource).error, "") << "a whole window ends at " << cut;
      continue;
    }
    // Through a file, so that the checked reads name it.
    test::WriteFileBytes(dir.File("cut.vcdiff"), delta.substr(0, cut));
    test::WriteFileBytes(dir.File("source"), kSource);
    try {
      DecodeVcdiffFile(test::DiskFiles(), dir.File("source"), dir.File("cut.vcdiff"), dir.File("target"));
      ADD_FAILURE() << "no error at cut " << cut;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("cut.vcdiff"), std::string::npos) << cut << ": " << e.Message();
    }
  }
}

// The window reaches the target before its checksum is compared, so an exception from Decode does
// not mean that the target is untouched. The decoder is driven directly here because TryDecode
// drops the output when it catches an exception.
TEST(VcdiffDecoderTest, BadChecksumFailsAfterTheWindowWasWritten) {
  WindowFields w = ValidWindow();
  w.checksum = 12345;
  std::string delta = Header() + w.Encode(), source = kSource;
  std::vector<char> out(100);
  MemoryStream deltaStream(delta.data(), static_cast<int32_t>(delta.size()));
  MemoryStream sourceStream(source.data(), static_cast<int32_t>(source.size()));
  MemoryStream targetStream(out.data(), static_cast<int32_t>(out.size()));
  VcdiffDecoder decoder;
  EXPECT_THROW(decoder.Decode(&targetStream, &deltaStream, &sourceStream), Exception);
  EXPECT_EQ(targetStream.GetPosition(), 30);
  EXPECT_EQ(std::string(out.data(), 30), kExpected);
}

// A null for any of the three streams makes Decode return quietly before it reads the delta or
// writes the target, so the same streams can serve all three calls.
TEST(VcdiffDecoderTest, MissingStreamDecodesNothing) {
  std::string delta = Header() + ValidWindow().Encode(), source = kSource;
  std::vector<char> out(100);
  MemoryStream deltaStream(delta.data(), static_cast<int32_t>(delta.size()));
  MemoryStream sourceStream(source.data(), static_cast<int32_t>(source.size()));
  MemoryStream targetStream(out.data(), static_cast<int32_t>(out.size()));
  VcdiffDecoder decoder;
  decoder.Decode(&targetStream, &deltaStream, nullptr);
  decoder.Decode(nullptr, &deltaStream, &sourceStream);
  // Decode also takes a SequentialSource as its delta, so the null is given a stream type to
  // choose the overload.
  decoder.Decode(&targetStream, static_cast<FileStream*>(nullptr), &sourceStream);
  EXPECT_EQ(targetStream.GetPosition(), 0);
  EXPECT_EQ(deltaStream.GetPosition(), 0);
}

// "hello world", then a window whose segment is the "world" already written.
std::string TargetWindowDelta() {
  WindowFields first;
  first.targetLength = 11;
  first.data = "hello world";
  first.instructions = Bytes({0x0C});  // ADD 11
  WindowFields second;
  // Bit 1 takes the segment from the target written so far instead of from the source.
  second.indicator = 0x02 | 0x04;
  second.segmentLength = 5;
  // Counted from the start of the whole target: byte 6 of "hello world" is the w.
  second.segmentPosition = 6;
  second.targetLength = 6;
  second.data = "!";
  second.instructions = Bytes({0x15, 0x02});  // COPY 5 in mode SELF, ADD 1
  // Address 0 is the start of the segment, and so the w at target position 6.
  second.addresses = Varint(0);
  // The checksum covers the six bytes of this window alone, not the target so far.
  second.checksum = Adler32("world!");
  return Header() + first.Encode() + second.Encode();
}

// The source is empty, so the second "world" can come only from the target, which a MemoryStream
// lets the decoder read back.
TEST(VcdiffDecoderTest, TargetWindowsCopyFromWhatWasWritten) {
  EXPECT_EQ(DecodeInMemory(TargetWindowDelta(), ""), "hello worldworld!");
}

TEST(VcdiffDecoderTest, TargetWindowNeedsAReadableTarget) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("delta"), TargetWindowDelta());
  test::WriteFileBytes(dir.File("source"), "");
  try {
    DecodeVcdiffFile(test::DiskFiles(), dir.File("source"), dir.File("delta"), dir.File("target"));
    ADD_FAILURE() << "a write-only target was read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to read data from file. " + ShownPath(dir.File("target")));
    EXPECT_TRUE(e.Cause().Failed()) << "the system said why";
  }
}

// A header that brings a custom code table, encoded against the default one as one ADD.
std::string CustomTableHeader(const CodeTable& table, int nearSize, int sameSize, size_t tableBytes = 1536,
                              int innerHeaderIndicator = 0) {
  WindowFields w;
  w.targetLength = tableBytes;
  // A tableBytes below 1536 cuts the end off the table.
  w.data = std::string(reinterpret_cast<const char*>(table.Bytes()), tableBytes);
  // A full table is 1536 bytes, six fields for each of 256 opcodes, far more than an ADD with a
  // built-in size can carry.
  w.instructions = Bytes({0x01}) + Varint(tableBytes);
  std::string inner = Header(innerHeaderIndicator) + w.Encode();
  // The declared length counts the two cache sizes along with the inner delta, hence the + 2. The
  // inner delta is complete, with a header of its own.
  return Header(0x02) + Varint(inner.size() + 2) + static_cast<char>(nearSize) + static_cast<char>(sameSize) + inner;
}

TEST(VcdiffDecoderTest, CustomCodeTableReplacesTheDefault) {
  // Opcode 7: ADD 2 then COPY 3 in mode 2 (the only near slot); opcode 8: COPY 3 in mode 0.
  CodeTable table = DefaultCodeTable();
  // Modes 0 and 1 are SELF and HERE and near slots start at mode 2, so with one near slot and no
  // same slots mode 2 is the highest that is valid.
  table.type1[7] = kVcdAdd, table.size1[7] = 2, table.type2[7] = kVcdCopy, table.size2[7] = 3, table.mode2[7] = 2;
  // In the default table opcodes 7 and 8 are plain ADDs of 6 and 7 bytes, so a decoder that went
  // on using it could not produce the expected target.
  table.type1[8] = kVcdCopy, table.size1[8] = 3, table.mode1[8] = 0, table.type2[8] = kVcdNoop;
  WindowFields w;
  w.indicator = 0x01;
  w.segmentLength = 10;
  w.targetLength = 8;
  w.data = "ab";
  w.instructions = Bytes({0x08, 0x07});
  // The first COPY gives 123 and leaves its address, 1, in the near slot. Opcode 7 then adds ab
  // and copies 3 bytes from 1 + 4 = 5, which are 567: eight bytes in all.
  w.addresses = Varint(1) + Varint(4);  // SELF 1, then near slot 0 (1) + 4
  EXPECT_EQ(DecodeInMemory(CustomTableHeader(table, 1, 0) + w.Encode(), "0123456789"), "123ab567");
}

TEST(VcdiffDecoderTest, BadCustomCodeTablesAreRefused) {
  CodeTable table = DefaultCodeTable();
  WindowFields copyNear;  // mode 2 of the default table, with no near or same slots
  copyNear.indicator = 0x01;
  copyNear.segmentLength = 4;
  copyNear.targetLength = 4;
  // 0x34 is COPY 4 in mode 2. The default cache sizes, 4 near and 3 same, allow that mode; a
  // header that declares 0 and 0 does not.
  copyNear.instructions = Bytes({0x34});
  copyNear.addresses = Varint(0);
  CodeTable badType = DefaultCodeTable();
  // Instruction types run from 0 to 3, so 4 is the first invalid one. It sits in opcode 5, the one
  // that add4 uses.
  badType.type1[5] = 4;
  WindowFields add4;
  add4.targetLength = 4;
  add4.data = "abcd";
  add4.instructions = Bytes({0x05});

  // 1535 bytes are one short of a full table. The last case declares 100 bytes where only the two
  // cache sizes follow.
  struct Case {
    const char* name;
    std::string delta;
    const char* message;
  } cases[] = {
      {"mode beyond the caches", CustomTableHeader(table, 0, 0) + copyNear.Encode(),
       "Invalid address mode 2 - the code table has 0 near and 0 same cache slots"},
      {"invalid instruction type", CustomTableHeader(badType, 4, 3) + add4.Encode(), "Invalid instruction type found."},
      {"table too short", CustomTableHeader(table, 4, 3, 1535),
       "VcdiffDecoder->ReadCodeTable: Compressed code table was incorrect size"},
      {"table within a table", CustomTableHeader(table, 4, 3, 1536, 0x02),
       "A compressed code table cannot bring a code table of its own"},
      {"table length past the end", Header(0x02) + Varint(100) + Bytes({4, 3}),
       "Code table length 100 does not fit the delta"},
  };
  for (const Case& c : cases) {
    std::string error = TryDecode(c.delta, "wxyz").error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

// A delta from a source that knows its length only at the end (an archive entry decoded as it is
// read), handed over in pieces of at most piece bytes.
class UnsizedSource final : public SequentialSource {
 public:
  UnsizedSource(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  // Returns less than was asked for whenever the piece is smaller, so a reader that takes a short
  // read for the end of the delta fails these tests. The end shows only as a read of 0 bytes.
  uint64_t Read(uint8_t* destination, uint64_t count) override {
    const size_t n = std::min<size_t>({static_cast<size_t>(count), piece_, bytes_.size() - at_});
    std::memcpy(destination, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  // -1 means that the length is not known; error messages then say "Size: unknown".
  int64_t Size() const override { return -1; }
  std::string Name() const override { return "entry.vcdiff"; }

 private:
  std::string bytes_;
  // Must be above 0, or the first read would already look like the end.
  size_t piece_;
  // Never passes the size of bytes_, so the subtraction in Read cannot wrap around.
  size_t at_ = 0;
};

// Unlike TryDecode it keeps what was written before a failure, because the output is cut to the
// target's position after the catch.
DecodeResult DecodeUnsized(const std::string& delta, const std::string& source, size_t piece, size_t capacity = 1 << 16) {
  DecodeResult result;
  std::string out(capacity, '\0');
  std::string sourceBytes = source;
  UnsizedSource deltaSource(delta, piece);
  MemoryStream sourceStream(sourceBytes.data(), static_cast<int32_t>(sourceBytes.size()));
  MemoryStream targetStream(out.data(), static_cast<int32_t>(out.size()));
  VcdiffDecoder decoder;
  try {
    decoder.Decode(&targetStream, &deltaSource, &sourceStream);
  } catch (const Exception& e) {
    result.error = e.Message();
  }
  result.output = out.substr(0, static_cast<size_t>(targetStream.GetPosition()));
  return result;
}

TEST(VcdiffDecoderTest, DeltaOfUnknownLengthDecodesAsItArrives) {
  // Sections longer than the first piece the decoder takes of an unsized delta.
  const std::string big = test::SampleBytes(3 << 20, 9);
  WindowFields add;
  add.targetLength = big.size();
  add.data = big;
  add.instructions = Bytes({0x01}) + Varint(big.size());
  const std::string twice = Header() + ValidWindow().Encode() + ValidWindow().Encode();
  // One byte at a time splits every field longer than a byte across reads; with 1 MiB pieces the 3
  // MiB section still needs several.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    DecodeResult small = DecodeUnsized(twice, kSource, piece);
    EXPECT_EQ(small.error, "");
    EXPECT_EQ(small.output, kExpected + kExpected);
    DecodeResult large = DecodeUnsized(Header() + add.Encode(), kSource, piece, big.size());
    EXPECT_EQ(large.error, "");
    EXPECT_TRUE(large.output == big);
  }

  // Without a length to check against, a length that the delta does not hold ends as the bytes
  // run out, having taken memory only for the bytes that came.
  WindowFields huge = ValidWindow();
  // Only the declared length grows; the section itself still holds 4 bytes. A delta of known size
  // would be refused by comparing the lengths with the bytes left.
  huge.dataLength = 0x7FFFFFFF;
  // A code table length of 1 MiB is refused for its size alone, since there is no end of the delta
  // to compare it with. The cut window keeps its indicator and both segment fields and ends where
  // the length of its body should start.
  struct Case {
    const char* name;
    std::string delta;
    const char* message;
  } cases[] = {
      {"sections of 2 GiB", Header() + huge.Encode(),
       "CheckedReadBytes: End of stream reached with bytes left to read. File: entry.vcdiff Size: unknown"},
      {"application data past the end", Header(0x04) + Varint(1000) + "abc",
       "Application data of 1000 bytes is longer than the rest of the delta entry.vcdiff"},
      {"code table beyond any table", Header(0x02) + Varint(1 << 20) + Bytes({4, 3}),
       "Code table length 1048576 does not fit the delta"},
      {"cut in a window header", Header() + ValidWindow().Encode().substr(0, 3),
       "End of stream reached with bytes left to read. File: entry.vcdiff Size: unknown"},
  };
  for (const Case& c : cases) {
    std::string error = DecodeUnsized(c.delta, kSource, 1 << 20).error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

using test::Bytes;
using test::Header;
using test::TryDecode;
using test::Varint;
using test::WindowFields;

// One window that is a single RUN of its whole length: 23 bytes of delta or fewer for any length.
std::string RunWindow(uint64_t length, char byte = 'z') {
  WindowFields w;
  w.targetLength = length;
  w.data = std::string(1, byte);
  w.instructions = Bytes({0x00}) + Varint(length);
  return w.Encode();
}

TEST(VcdiffDecoderTest, WindowsBeyond64MiBAreRefusedBeforeTheyAreMade) {
  constexpr int64_t kLimit = int64_t{64} << 20;
  // One byte past the limit, and the largest length that still passes the separate check for 2
  // GiB.
  for (int64_t length : {kLimit + 1, int64_t{0x7FFFFFFF}}) {
    const std::string delta = Header() + RunWindow(static_cast<uint64_t>(length));
    // For 0x7FFFFFFF: 5 bytes of header, 2 for the indicator and body length, 5 for the target
    // length, 4 for the delta indicator and section lengths, 1 of data and 6 of instructions make
    // 23.
    EXPECT_LE(delta.size(), 23u);
    const std::string error = TryDecode(delta, "").error;
    EXPECT_NE(error.find("Target window length " + std::to_string(length) + " is beyond the limit of 67108864 bytes"),
              std::string::npos)
        << error;
  }
  // The limit itself is a window that real encoders could make.
  const test::DecodeResult atLimit = TryDecode(Header() + RunWindow(kLimit), "", kLimit);
  EXPECT_EQ(atLimit.error, "");
  EXPECT_EQ(atLimit.output.size(), static_cast<size_t>(kLimit));
}

TEST(VcdiffDecoderTest, OutputBudgetRefusesTheFirstWindowThatDoesNotFit) {
  const std::string delta = Header() + RunWindow(60, 'a') + RunWindow(60, 'b');
  // Both windows need 120 bytes. At 119 the first fits and stays in the target, while the second
  // would bring the total to 120 and is refused whole, not cut short. At 59 not even the first
  // fits.
  struct Case {
    int64_t limit;
    std::string output;
    std::string error;
  } cases[] = {
      {120, std::string(60, 'a') + std::string(60, 'b'), ""},
      {119, std::string(60, 'a'), "Output exceeds the test limit of 119 bytes."},
      {59, "", "Output exceeds the test limit of 59 bytes."},
  };
  for (const Case& c : cases) {
    // Larger than both windows together, so only the budget can stop the output.
    std::string out(200, '\0');
    MemoryStream deltaStream(const_cast<char*>(delta.data()), static_cast<int32_t>(delta.size()));
    // Empty but not null, as Decode does nothing at all without a source.
    MemoryStream sourceStream;
    MemoryStream targetStream(out.data(), static_cast<int32_t>(out.size()));
    ByteBudget budget(c.limit, "the test limit");
    VcdiffDecoder decoder;
    decoder.SetOutputBudget(&budget);
    EXPECT_EQ(test::ErrorOf([&] { decoder.Decode(&targetStream, &deltaStream, &sourceStream); }), c.error) << c.limit;
    EXPECT_EQ(out.substr(0, static_cast<size_t>(targetStream.GetPosition())), c.output) << c.limit;
    // A refused window must not push the count past the limit.
    EXPECT_LE(budget.Spent(), c.limit);
  }
}

// The window and section buffers are spent from the memory budget before they are allocated,
// and all of it is given back when the delta ends, decoded or refused.
TEST(VcdiffDecoderTest, BuffersAreSpentFromTheMemoryBudgetForTheDeltaOnly) {
  const std::string delta = Header() + RunWindow(1000, 'a') + RunWindow(5000, 'b');
  struct Case {
    int64_t limit;
    bool decoded;
  } cases[] = {{1 << 20, true}, {3000, false}, {100, false}};
  for (const Case& c : cases) {
    ByteBudget whole(c.limit, "the test memory");
    ByteBudget memory(&whole);
    VcdiffDecoder decoder;
    decoder.SetMemoryBudget(&memory);
    for (int pass = 0; pass < 2; ++pass) {
      std::string out(8000, '\0');
      MemoryStream deltaStream(const_cast<char*>(delta.data()), static_cast<int32_t>(delta.size()));
      MemoryStream sourceStream;
      MemoryStream targetStream(out.data(), static_cast<int32_t>(out.size()));
      const std::string error = test::ErrorOf([&] { decoder.Decode(&targetStream, &deltaStream, &sourceStream); });
      EXPECT_EQ(error, c.decoded ? "" : "Output exceeds the test memory of " + std::to_string(c.limit) + " bytes.") << c.limit;
      EXPECT_EQ(memory.Refused(), !c.decoded);
      EXPECT_EQ(whole.Spent(), 0) << c.limit;
    }
  }
}

TEST(VcdiffDecoderTest, ManySmallWindowsAreReadAndWrittenInBlocks) {
  constexpr int kWindows = 100000;
  WindowFields one;  // ADD of one byte
  one.targetLength = 1;
  one.data = "q";
  one.instructions = Bytes({0x02});
  std::string delta = Header();
  for (int i = 0; i < kWindows; ++i) delta += one.Encode();
  test::TempDir dir;
  test::WriteFileBytes(dir.File("delta"), delta);
  test::WriteFileBytes(dir.File("source"), "");
  FileStream deltaFile(test::DiskFiles());
  FileStream source(test::DiskFiles());
  FileStream target(test::DiskFiles());
  deltaFile.OpenRead(dir.File("delta"));
  source.OpenRead(dir.File("source"));
  target.Create(dir.File("target"));
  test::CountingStream counted(deltaFile);
  test::CountingStream countedTarget(target);
  VcdiffDecoder decoder;
  decoder.Decode(&countedTarget, &counted, &source);
  target.Close();
  EXPECT_EQ(test::ReadFileBytes(dir.File("target")), std::string(kWindows, 'q'));
  // About a read per 64 KiB of the delta's 900 KB, where a read per byte would be 900,000; and a
  // write per 64 KiB of output, not one per window.
  EXPECT_LT(counted.calls, 100) << "calls on the delta for " << delta.size() << " bytes";
  EXPECT_LT(countedTarget.calls, 10) << "calls on the target for " << kWindows << " bytes";
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

using test::Bytes;
using test::Header;
using test::Varint;
using test::WindowFields;

// A file of the platform whose bytes can only be read, never mapped.
class UnmappableFile final : public File {
 public:
  explicit UnmappableFile(std::unique_ptr<File> inner) : inner_(std::move(inner)) {}
  int64_t Read(void* b, int64_t n) override { return inner_->Read(b, n); }
  int64_t Write(const void* b, int64_t n) override { return inner_->Write(b, n); }
  int64_t Seek(int64_t o, FileSeek s) override { return inner_->Seek(o, s); }
  int64_t Size() override { return inner_->Size(); }
  bool Sync() override { return inner_->Sync(); }

 private:
  std::unique_ptr<File> inner_;
};

class UnmappableFiles final : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    std::unique_ptr<File> file = ForwardingFileSystem::OpenFile(path, mode);
    return file ? std::make_unique<UnmappableFile>(std::move(file)) : nullptr;
  }
};

// A sparse source of 5 GiB with bytes of its own across the 4 GiB line and at its end: windows
// whose segments lie there, or span the whole source, copy with positions and addresses that need
// more than 32 bits, from a mapped source and from one that is read.
TEST(VcdiffDecoderTest, SegmentsAndAddressesBeyond4GiBOfTheSource) {
  constexpr int64_t k4GiB = int64_t{1} << 32;
  constexpr int64_t kSourceSize = int64_t{5} << 30;
  const std::string across = test::SampleBytes(4096, 21);
  const std::string atEnd = test::SampleBytes(4096, 22);
  test::TempDir dir;
  {
    std::ofstream out(test::FsPath(dir.File("source")), std::ios::binary);
    out.seekp(k4GiB - 2048);
    out.write(across.data(), static_cast<std::streamsize>(across.size()));
  }
  std::filesystem::resize_file(test::FsPath(dir.File("source")), static_cast<uintmax_t>(kSourceSize - 4096));
  {
    std::ofstream out(test::FsPath(dir.File("source")), std::ios::binary | std::ios::app);
    out.write(atEnd.data(), static_cast<std::streamsize>(atEnd.size()));
  }
  ASSERT_EQ(std::filesystem::file_size(test::FsPath(dir.File("source"))), static_cast<uintmax_t>(kSourceSize));

  WindowFields straddling;  // the 4 KiB across the 4 GiB line, as a segment of their own
  straddling.indicator = 0x01 | 0x04;
  straddling.segmentLength = 4096;
  straddling.segmentPosition = static_cast<uint64_t>(k4GiB - 2048);
  straddling.targetLength = 4096;
  straddling.instructions = Bytes({0x13}) + Varint(4096);  // COPY, size follows, mode SELF
  straddling.addresses = Varint(0);
  straddling.checksum = test::Adler32(across);
  WindowFields whole;  // the whole source as the segment: a SELF address past 4 GiB, then a NEAR one
  const std::string wholeOutput = atEnd + atEnd.substr(10, 100);
  whole.indicator = 0x01 | 0x04;
  whole.segmentLength = static_cast<uint64_t>(kSourceSize);
  whole.targetLength = wholeOutput.size();
  whole.instructions = Bytes({0x13}) + Varint(4096) + Bytes({0x33}) + Varint(100);  // 0x33: COPY in mode 2
  whole.addresses = Varint(static_cast<uint64_t>(kSourceSize - 4096)) + Varint(10);
  whole.checksum = test::Adler32(wholeOutput);
  test::WriteFileBytes(dir.File("delta"), Header() + straddling.Encode() + whole.Encode());

  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    UnmappableFiles unmappable(&test::DiskFiles());
    FileSystem& files = mapped ? test::DiskFiles() : unmappable;
    DecodeVcdiffFile(files, dir.File("source"), dir.File("delta"), dir.File("target"));
    EXPECT_TRUE(test::ReadFileBytes(dir.File("target")) == across + wholeOutput);
  }
}

}  // namespace
}  // namespace twk
