/*
 * Checks the patch archive reader, its writer and the LZMA decoder against real files in a
 * temporary folder. Archives are built as plain byte strings, or by the writer, then opened again
 * by name and compared entry by entry. An entry is a name length byte, the name, a 5-byte
 * little-endian data size and the data, with nothing between entries. Lookup therefore walks from
 * header to header, and extraction decodes the LZMA stream found at the entry's data offset.
 * Streams come from two outside compressors as well as the project's own, because one omits the
 * uncompressed size and another stores it, and the decoder ends differently in each case. Later
 * tests damage streams, limit memory and output, cancel, and rewrite an archive between two reads.
 */
#include "patch/PatchArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/Exception.h"
#include "fakes/ErrorOf.h"
#include "fakes/LzmaPeers.h"
#include "fakes/TempDir.h"
#include "io/ByteBudget.h"
#include "io/CancelToken.h"
#include "io/MemoryStream.h"
#include "patch/PatchArchiveWriter.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using test::ArchiveEntryBytes;
using test::CompressWithPeer;
using test::LzmaPeer;
using test::ErrorOf;
using test::ReadFileBytes;
using test::SampleBytes;
using test::WriteFileBytes;

// Compared as a whole string, so a changed word or full stop in the decoder's message fails the
// tests. Truncated data and a missing end marker both lead to it.
const char kDataError[] = "Data error, please verify that downloaded files are complete and correct!";

// Gives each test its own folder, so file names such as archive.dat can be reused from test to
// test.
class PatchArchiveTest : public ::testing::Test {
 protected:
  // Returns the full path. Calling it twice with the default name overwrites the first archive, so
  // tests that need several archives side by side pass a name.
  std::string WriteArchive(const std::string& bytes, const std::string& name = "archive.dat") {
    WriteFileBytes(dir_.File(name), bytes);
    return dir_.File(name);
  }

  // Opens the archive anew on each call, so nothing held in a PatchArchive object carries over. If
  // extraction throws, the read is skipped and out.bin stays as the failure left it, which some
  // tests then inspect.
  std::string Extract(const std::string& archive, const std::string& entry) {
    PatchArchive(test::DiskFiles(), archive).ExtractFile(dir_.File("out.bin"), entry);
    return ReadFileBytes(dir_.File("out.bin"));
  }

  test::TempDir dir_;
};

TEST_F(PatchArchiveTest, HeaderLayoutIsReadWithoutSkipping) {
  const std::string data(300, 'x');
  const std::string bytes = ArchiveEntryBytes("a.txt", data);
  // The literals are split because \x05 followed directly by "a" would be read as one longer hex
  // escape. The explicit length keeps the zero bytes. 300 is 0x012C, stored low byte first as 2C
  // 01 00 00 00.
  const std::string expected("\x05" "a.txt" "\x2C\x01\x00\x00\x00", 11);
  ASSERT_EQ(bytes.substr(0, 11), expected);

  PatchArchive archive(test::DiskFiles(), WriteArchive(bytes));
  ASSERT_TRUE(archive.FindEntry("a.txt"));
  // Listing starts from the beginning of the archive even though FindEntry has just moved the
  // position to the entry's data.
  std::vector<PatchArchiveEntry> entries = archive.ListEntries();
  ASSERT_EQ(entries.size(), 1u);
  // 1 length byte + 5 name bytes + 5 size bytes = 11.
  EXPECT_EQ(entries[0].dataOffset, 11);
  EXPECT_EQ(entries[0].dataSize, 300);
}

TEST_F(PatchArchiveTest, ReadEntryHeaderAtTheStreamPosition) {
  // The entry "outer" holds bytes that ReadEntryHeader then reads as a header.
  struct Case {
    const char* what;
    std::string data;
    int64_t size;
    std::string name;
  };
  // A header needs at least 6 bytes, the length byte and the 5 size bytes. With 5 left the result
  // is -1 and the name is not touched. In the last case the length says 9 but 5 bytes follow, so
  // four 0xFF complete the name and five more make the size 0xFFFFFFFFFF.
  const Case cases[] = {
      {"a whole header", ArchiveEntryBytes("inner", "") + "more", 0, "inner"},
      {"fewer than 6 bytes left", "abcde", -1, "unchanged"},
      {"missing bytes read as 0xFF", std::string("\x09" "ab\x01\x02\x03", 6), 0xFFFFFFFFFF,
       std::string("ab\x01\x02\x03\xFF\xFF\xFF\xFF")},
  };
  for (const Case& c : cases) {
    PatchArchive archive(test::DiskFiles(), WriteArchive(ArchiveEntryBytes("outer", c.data), "header" + std::to_string(&c - cases)));
    // A successful find leaves the stream at the first data byte of "outer", which is where the
    // next header read begins.
    ASSERT_TRUE(archive.FindEntry("outer")) << c.what;
    // A sentinel, so that a failed read which cleared or overwrote the name would be noticed.
    std::string name = "unchanged";
    EXPECT_EQ(archive.ReadEntryHeader(&name), c.size) << c.what;
    EXPECT_EQ(name, c.name) << c.what;
  }
}

TEST_F(PatchArchiveTest, FindEntryCases) {
  const std::string one = ArchiveEntryBytes("bin\\game.dll", std::string(20, 'a'));
  const std::string two = ArchiveEntryBytes("data\\extra.pak", std::string(7, 'b'));
  const std::string empty = ArchiveEntryBytes("zero", "");
  struct Case {
    const char* what;
    std::string archive;
    const char* name;
    bool found;
    int64_t offset;  // of the data, when found
  };
  // In the case that skips past the end, the first entry has 19 data bytes but claims 20. The skip
  // swallows the length byte of the second entry, and its 'd' (100) is taken as a name length.
  // Only 25 bytes follow, so the size reads as 0xFFFFFFFFFF and the search runs off the end
  // instead of finding the name.
  const Case cases[] = {
      {"second entry after skipping the first", one + two, "data\\extra.pak", true, static_cast<int64_t>(one.size()) + 20},
      {"data size 0 counts as not found", one + empty + two, "zero", false, 0},
      {"letter case must match", one + two, "DATA\\extra.pak", false, 0},
      {"separators must match", one + two, "data/extra.pak", false, 0},
      {"first of two equal names wins, even when empty", empty + ArchiveEntryBytes("zero", "abc"), "zero", false, 0},
      {"fewer than 6 bytes left ends the search", one + std::string("\x01z\x01\x00", 4), "z", false, 0},
      {"a size that skips past the end ends the search", one.substr(0, one.size() - 1) + two, "data\\extra.pak", false, 0},
      {"name cut at a zero byte", ArchiveEntryBytes(std::string("n\0x", 3), "abc"), "n", true, 9},
      {"empty archive", "", "bin\\game.dll", false, 0},
  };
  // Alone, and among the names a description asks of the archive (the index then holds those).
  for (bool amongOthers : {false, true}) {
    for (const Case& c : cases) {
      // "absent" is in none of the archives, so the search must also cope with a wanted name that
      // never turns up. A null pointer means no names were announced beforehand.
      auto wanted = amongOthers ? std::make_shared<const PatchArchive::EntryNames>(
                                      PatchArchive::EntryNames{c.name, "bin\\game.dll", "absent"})
                                : nullptr;
      // Every case and mode gets a file of its own, so nothing remembered about one archive can
      // answer for another.
      const std::string file = std::string("find") + std::to_string(&c - cases) + (amongOthers ? "-among" : "") + ".dat";
      PatchArchive archive(test::DiskFiles(), WriteArchive(c.archive, file), wanted);
      EXPECT_EQ(archive.FindEntry(c.name), c.found) << c.what;
    }
  }
  // Listing keeps duplicates, unlike lookup, which settles on the first match. The first entry
  // takes 1 + 12 + 5 + 20 = 38 bytes and the second header 20, so the second entry's data starts
  // at 58.
  PatchArchive archive(test::DiskFiles(), WriteArchive(one + two + one, "three.dat"));
  std::vector<PatchArchiveEntry> entries = archive.ListEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].dataOffset, static_cast<int64_t>(one.size() + 1 + 14 + 5));
  EXPECT_EQ(entries[2].name, "bin\\game.dll");
}

TEST_F(PatchArchiveTest, ManyEntriesAcrossScanBlocksAreFoundAndListed) {
  // Small entries fill many 64 KiB blocks; a large one in the middle is skipped over.
  std::string bytes;
  std::vector<std::string> names;
  for (int i = 0; i < 12000; ++i) {
    names.push_back("files\\e" + std::to_string(i));
    // 200000 bytes are more than three 64 KiB blocks (196608), so the large entry's data cannot
    // end in the block that holds its header. The other sizes cycle through 1, 2 and 3 bytes,
    // which keeps headers from lining up with block borders in a regular way.
    bytes += ArchiveEntryBytes(names.back(), i == 6000 ? std::string(200000, 'L') : std::string(1 + i % 3, 'x'));
  }
  const std::string path = WriteArchive(bytes);
  auto wanted = std::make_shared<const PatchArchive::EntryNames>(names.begin(), names.end());
  // The first and last entries, the large one and its two neighbours: the places where a wrong
  // skip or block change would show.
  for (int i : {0, 5999, 6000, 6001, 11999}) {
    PatchArchive archive(test::DiskFiles(), path, wanted);
    EXPECT_TRUE(archive.FindEntry(names[static_cast<size_t>(i)])) << i;
  }
  int64_t count = 0;
  // Rebuilt independently of the reader: the header length is added before the comparison and the
  // data size after it. Entry 0 has an 8-character name, so its data starts at 14; with 1 data
  // byte and another 14-byte header, entry 1 starts at 29.
  int64_t expectedOffset = 0;
  PatchArchive(test::DiskFiles(), path).ForEachEntry([&](const PatchArchiveEntry& entry) {
    EXPECT_EQ(entry.name, names[static_cast<size_t>(count)]);
    expectedOffset += 1 + static_cast<int64_t>(entry.name.size()) + 5;
    EXPECT_EQ(entry.dataOffset, expectedOffset) << entry.name;
    expectedOffset += entry.dataSize;
    ++count;
  });
  // Without this count a listing that stopped early, or never called back, would pass.
  EXPECT_EQ(count, 12000);
}

TEST_F(PatchArchiveTest, ExtractsStreamsOfBothPeersAndOurWriter) {
  struct Sample {
    const char* what;
    std::string bytes;
  };
  // The largest sample is 3 << 19 = 1572864 bytes, so its output cannot come from a single small
  // buffer. The empty one checks that a stream without data still yields an empty file.
  const Sample samples[] = {
      {"empty", ""},
      {"tiny", "hello"},
      {"text below one step", SampleBytes(40000, 1)},
      {"text over several blocks", SampleBytes(3 << 19, 2)},
  };
  for (const Sample& s : samples) {
    // An LZMA stream opens with 13 bytes: one for properties, four for the dictionary size and
    // eight for the uncompressed size. That is why the size is looked for at index 5, and eight
    // 0xFF bytes there mean it is unknown.
    const std::string xz = CompressWithPeer(LzmaPeer::Xz, s.bytes, dir_.Path());
    const std::string lzmp = CompressWithPeer(LzmaPeer::Lzmp, s.bytes, dir_.Path());
    // xz writes no size and an end marker; lzmp stores the size.
    EXPECT_EQ(xz.substr(5, 8), std::string(8, '\xFF')) << s.what;
    // Compares just the lowest size byte; for 40000, which is 0x9C40, that is 0x40.
    EXPECT_EQ(static_cast<uint8_t>(lzmp[5]), s.bytes.size() & 0xFF) << s.what;
    WriteFileBytes(dir_.File("source.bin"), s.bytes);
    // The blob already contains its entry header with the name "ours", so it is joined to the
    // archive below without being wrapped again.
    CompressEntryBlob(test::DiskFiles(), "ours", dir_.File("source.bin"), dir_.File("ours.blob"), 1);
    // The entries run straight into each other: each decode must stop at its own end.
    const std::string archive = WriteArchive(ArchiveEntryBytes("xz", xz) + ArchiveEntryBytes("lzmp", lzmp) +
                                             ReadFileBytes(dir_.File("ours.blob")) + ArchiveEntryBytes("tail", xz));
    for (const char* entry : {"xz", "lzmp", "ours", "tail"}) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing up to 1.5 MiB of sample bytes.
      EXPECT_TRUE(Extract(archive, entry) == s.bytes) << s.what << " / " << entry;
    }
  }
}

// The context bits a publisher chose travel in the properties byte, (pb * 5 + lp) * 9 + lc, and
// both our reader and the peer decode with them; bits liblzma would not read back are refused.
TEST_F(PatchArchiveTest, ContextBitsAreStoredInThePropertiesByte) {
  const std::string text = SampleBytes(70000, 4);
  WriteFileBytes(dir_.File("t.bin"), text);
  const LzmaContextBits chosen[] = {{1, 0, 0}, {0, 2, 4}, {4, 0, 2}};
  for (const LzmaContextBits& bits : chosen) {
    const int64_t size = CompressEntryBlob(test::DiskFiles(), "t", dir_.File("t.bin"), dir_.File("t.blob"), 1, bits);
    const std::string blob = ReadFileBytes(dir_.File("t.blob"));
    // The returned size covers the whole blob, entry header included, not just the compressed
    // stream.
    ASSERT_EQ(static_cast<int64_t>(blob.size()), size);
    // The stream starts after 1 length byte, the 1-byte name and 5 size bytes, so its properties
    // byte is at index 7. With pb 4, lp 2 and lc 0 it is (4 * 5 + 2) * 9 + 0 = 198.
    EXPECT_EQ(static_cast<uint8_t>(blob[1 + 1 + 5]), (bits.pb * 5 + bits.lp) * 9 + bits.lc);
    EXPECT_TRUE(Extract(WriteArchive(blob), "t") == text) << bits.lc << bits.lp << bits.pb;
    WriteFileBytes(dir_.File("t.lzma"), blob.substr(1 + 1 + 5));
    EXPECT_TRUE(test::DecompressWithLzmp(dir_.File("t.lzma"), dir_.Path()) == text) << bits.lc << bits.lp << bits.pb;
  }
  // liblzma allows lc + lp up to 4, and here they add up to 5. The next line breaks the other
  // rule, pb up to 4.
  EXPECT_THROW(CompressEntryBlob(test::DiskFiles(), "t", dir_.File("t.bin"), dir_.File("t.blob"), 1, {3, 2, 0}), Exception);
  EXPECT_THROW(CompressEntryBlob(test::DiskFiles(), "t", dir_.File("t.bin"), dir_.File("t.blob"), 1, {0, 0, 5}), Exception);
}

TEST_F(PatchArchiveTest, WriterAppendsEntriesAndStoresSizes) {
  const std::string a = SampleBytes(100000, 3);
  WriteFileBytes(dir_.File("a.bin"), a);
  WriteFileBytes(dir_.File("b.bin"), "b");
  // The entry name is fixed when the blob is made; AppendBlob below is given no name and the
  // archive still lists "blob\b".
  CompressEntryBlob(test::DiskFiles(), "blob\\b", dir_.File("b.bin"), dir_.File("b.blob"), 0);
  {
    PatchArchiveWriter writer(test::DiskFiles(), dir_.File("w.dat"));
    writer.AddFile("dir\\a.bin", dir_.File("a.bin"));
    writer.AppendBlob(dir_.File("b.blob"));
    writer.Close();
    // The size is asked for after Close and must match the bytes on disk.
    EXPECT_EQ(writer.GetSize(), static_cast<int64_t>(ReadFileBytes(dir_.File("w.dat")).size()));
  }
  PatchArchive archive(test::DiskFiles(), dir_.File("w.dat"));
  std::vector<PatchArchiveEntry> entries = archive.ListEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "dir\\a.bin");
  // The entry header holds just the compressed size, so this value has to come from the size field
  // of the LZMA stream.
  EXPECT_EQ(entries[0].uncompressedSize, 100000);
  EXPECT_EQ(entries[1].name, "blob\\b");
  EXPECT_EQ(entries[1].uncompressedSize, 1);
  EXPECT_TRUE(Extract(dir_.File("w.dat"), "dir\\a.bin") == a);
  EXPECT_EQ(Extract(dir_.File("w.dat"), "blob\\b"), "b");
  // The peer reads what we write: strip the entry header and hand the stream to lzmp.
  const std::string stream = ReadFileBytes(dir_.File("w.dat")).substr(1 + 9 + 5, entries[0].dataSize);
  WriteFileBytes(dir_.File("ours.lzma"), stream);
  EXPECT_TRUE(test::DecompressWithLzmp(dir_.File("ours.lzma"), dir_.Path()) == a);

  // The name length has to fit in one byte and must not be zero, so names run from 1 to 255 bytes.
  // A length of 256 would be stored as 0.
  EXPECT_NE(ErrorOf([&] { PatchArchiveWriter w(test::DiskFiles(), dir_.File("x.dat")); w.AddFile("", dir_.File("a.bin")); }), "");
  EXPECT_NE(ErrorOf([&] { PatchArchiveWriter w(test::DiskFiles(), dir_.File("x.dat")); w.AddFile(std::string(256, 'n'), dir_.File("a.bin")); }), "");
  EXPECT_EQ(ErrorOf([&] { PatchArchiveWriter w(test::DiskFiles(), dir_.File("x.dat")); w.AddFile("m", dir_.File("missing")); }),
            "Failed to open file: " + ShownPath(dir_.File("missing")));
}

TEST_F(PatchArchiveTest, CorruptStreamsGiveTheTableMessages) {
  const std::string text = SampleBytes(20000, 4);
  const std::string xz = CompressWithPeer(LzmaPeer::Xz, text, dir_.Path());
  const std::string lzmp = CompressWithPeer(LzmaPeer::Lzmp, text, dir_.Path());
  std::string larger = lzmp;
  // 20000 is 0x4E20, so the lowest size byte goes from 32 to 132 without a carry and the stream
  // claims 20100 bytes. The decoder runs out of input while still expecting 100 more.
  larger[5] = static_cast<char>(static_cast<uint8_t>(larger[5]) + 100);
  std::string badProperties = lzmp;
  // The largest valid properties byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first that
  // describes no valid lc, lp and pb.
  badProperties[0] = static_cast<char>(225);
  struct Case {
    const char* what;
    std::string stream;
    std::string message;
  };
  // Without a stored size the end marker alone says where the data stops, so cutting 6 bytes off
  // the xz stream is an error even if the text was complete. Bad properties fail earlier, while
  // the decoder is being set up, hence the different message.
  const Case cases[] = {
      {"end marker missing", xz.substr(0, xz.size() - 6), kDataError},
      {"stored size larger than the data", larger, kDataError},
      {"data cut short", lzmp.substr(0, lzmp.size() / 2), kDataError},
      {"shorter than its header", lzmp.substr(0, 12), kDataError},
      {"properties 225 and more", badProperties, "Failed to allocate LZMA structures while decoding."},
  };
  for (const Case& c : cases) {
    const std::string archive = WriteArchive(ArchiveEntryBytes("e", c.stream));
    EXPECT_EQ(ErrorOf([&] { Extract(archive, "e"); }), c.message) << c.what;
  }
  // What was decoded before the error stays in the output.
  const std::string big = CompressWithPeer(LzmaPeer::Lzmp, SampleBytes(3 << 19, 5), dir_.Path());
  const std::string archive = WriteArchive(ArchiveEntryBytes("e", big.substr(0, big.size() / 2)));
  EXPECT_EQ(ErrorOf([&] { Extract(archive, "e"); }), kDataError);
  // Callers must not take an existing output file as proof of success: a failed extraction neither
  // removes nor empties it.
  EXPECT_GT(ReadFileBytes(dir_.File("out.bin")).size(), 0u);
}

// A dictionary rewritten in the header of a real stream: larger than needed still decodes, so
// only the limit can refuse it.
std::string WithDictionary(std::string stream, uint32_t size) {
  // The dictionary size sits in bytes 1 to 4, low byte first. 64 MiB is 0x04000000 and becomes 00
  // 00 00 04.
  for (int i = 0; i < 4; ++i) stream[1 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return stream;
}

TEST_F(PatchArchiveTest, DictionariesBeyondEveryPresetAreRefused) {
  const std::string text = SampleBytes(50000, 9);
  const std::string xz = CompressWithPeer(LzmaPeer::Xz, text, dir_.Path());      // size not stored
  const std::string lzmp = CompressWithPeer(LzmaPeer::Lzmp, text, dir_.Path());  // size stored
  const std::string refused = "Failed to allocate LZMA structures while decoding.";
  struct Case {
    const char* what;
    std::string stream;
    bool decodes;
  };
  // The limit of 68157440 bytes is exactly 65 << 20, yet a 65 MiB dictionary is refused, so a
  // dictionary has to stay below the limit. 64 MiB leaves 1 MiB of room.
  const Case cases[] = {
      {"64 MiB, the largest preset", WithDictionary(xz, 64u << 20), true},
      {"65 MiB without a stored size", WithDictionary(xz, 65u << 20), false},
      {"4 GiB without a stored size", WithDictionary(xz, 0xFFFFFFFFu), false},
      // The dictionary never needs to be larger than the output.
      {"4 GiB with a small stored size", WithDictionary(lzmp, 0xFFFFFFFFu), true},
  };
  for (const Case& c : cases) {
    const std::string archive = WriteArchive(ArchiveEntryBytes("e", c.stream));
    const std::string error = ErrorOf([&] { EXPECT_EQ(Extract(archive, "e"), text) << c.what; });
    if (c.decodes) {
      EXPECT_EQ(error, "") << c.what;
    } else {
      // Just the start is compared, because this message goes on with details, among them the
      // limit checked next.
      EXPECT_EQ(error.substr(0, refused.size()), refused) << c.what;
      EXPECT_NE(error.find("the limit is 68157440 bytes"), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST_F(PatchArchiveTest, OutputBudgetBoundsWhatIsWritten) {
  const std::string text = SampleBytes(3 << 20, 10);
  // One peer stores the size and the other does not, so the budget has to hold even when the
  // header does not announce how much will come out.
  for (LzmaPeer peer : {LzmaPeer::Xz, LzmaPeer::Lzmp}) {
    const std::string archive = WriteArchive(ArchiveEntryBytes("e", CompressWithPeer(peer, text, dir_.Path())));
    ByteBudget tight(2 << 20, "the test limit");
    EXPECT_EQ(ErrorOf([&] { PatchArchive(test::DiskFiles(), archive).ExtractFile(dir_.File("out.bin"), "e", nullptr, &tight); }),
              "Output exceeds the test limit of 2097152 bytes.");
    // Output written before the budget ran out remains, but it never exceeds the 2 MiB allowed.
    EXPECT_LE(ReadFileBytes(dir_.File("out.bin")).size(), 2u << 20);
    // Reaching the limit is not exceeding it: a budget equal to the 3145728 output bytes lets the
    // whole text through and ends fully spent.
    ByteBudget exact(3 << 20, "the test limit");
    PatchArchive(test::DiskFiles(), archive).ExtractFile(dir_.File("out.bin"), "e", nullptr, &exact);
    EXPECT_EQ(ReadFileBytes(dir_.File("out.bin")), text);
    EXPECT_EQ(exact.Spent(), 3 << 20);
  }
}

TEST_F(PatchArchiveTest, MissingArchiveOrEntry) {
  EXPECT_EQ(ErrorOf([&] { Extract(dir_.File("none.dat"), "a"); }), "Failed to open file: " + ShownPath(dir_.File("none.dat")));
  const std::string archive = WriteArchive(ArchiveEntryBytes("a", CompressWithPeer(LzmaPeer::Xz, "abc", dir_.Path())));
  // The output is created before the entry is looked up, so a missing entry still costs the caller
  // the old contents, as the empty file below shows.
  WriteFileBytes(dir_.File("out.bin"), "old contents");
  EXPECT_EQ(ErrorOf([&] { Extract(archive, "b"); }), "Failed to find file in patch archive. File: b");
  EXPECT_EQ(ReadFileBytes(dir_.File("out.bin")), "");
}

TEST_F(PatchArchiveTest, TruncatedOrFlippedArchivesNeverCrash) {
  const std::string archive = ArchiveEntryBytes("first", CompressWithPeer(LzmaPeer::Lzmp, SampleBytes(3000, 6), dir_.Path())) +
                              ArchiveEntryBytes("second", CompressWithPeer(LzmaPeer::Xz, SampleBytes(2000, 7), dir_.Path()));
  int failures = 0;
  // Tries both entries of one damaged archive. Only Exception is caught, so any other exception
  // type escapes and fails the test.
  auto attempt = [&](const std::string& bytes, size_t n) {
    const std::string path = WriteArchive(bytes, "mutant" + std::to_string(n) + ".dat");
    for (const char* entry : {"first", "second"}) {
      try {
        PatchArchive(test::DiskFiles(), path).ExtractFile(dir_.File("mutant.out"), entry);
      } catch (const Exception&) {
        ++failures;
      }
    }
  };
  // Starts at length 0, the empty archive, where neither entry can be found.
  for (size_t length = 0; length < archive.size(); length += 7) attempt(archive.substr(0, length), length);
  for (size_t at = 0; at < archive.size(); at += 5) {
    std::string flipped = archive;
    // The position grows by 5, which shares no factor with 8, so eight steps flip bits 0, 5, 2, 7,
    // 4, 1, 6 and 3, each bit once.
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
    // Adding the archive size keeps these file names apart from those of the truncated copies,
    // whose numbers are all smaller.
    attempt(flipped, archive.size() + at);
  }
  // No exact number is expected, since damage in one entry may leave the other readable. The empty
  // archive alone accounts for two failures.
  EXPECT_GT(failures, 0);
}

TEST_F(PatchArchiveTest, CancelReturnsWithPartialOutput) {
  const std::string archive = WriteArchive(ArchiveEntryBytes("a", CompressWithPeer(LzmaPeer::Xz, SampleBytes(100000, 8), dir_.Path())));
  CancelToken cancel;
  PatchArchive(test::DiskFiles(), archive).ExtractFile(dir_.File("out.bin"), "a", &cancel);
  EXPECT_EQ(ReadFileBytes(dir_.File("out.bin")), SampleBytes(100000, 8)) << "a token not cancelled stops nothing";
  cancel.Cancel();
  EXPECT_EQ(Extract(archive, "a"), SampleBytes(100000, 8)) << "a token is not process-wide";
  // Cancelling is not an error: the call returns normally with an empty output file. A caller has
  // to ask the token whether the result is complete.
  PatchArchive(test::DiskFiles(), archive).ExtractFile(dir_.File("out.bin"), "a", &cancel);
  EXPECT_EQ(ReadFileBytes(dir_.File("out.bin")), "");
}

TEST_F(PatchArchiveTest, DecodesFromAnyStream) {
  // The stored size is 9 bytes, so decoding ends after "in memory" and the trailing text must not
  // reach the output.
  std::string stream = CompressWithPeer(LzmaPeer::Lzmp, "in memory", dir_.Path()) + "trailing bytes of another entry";
  MemoryStream input(stream.data(), static_cast<int32_t>(stream.size()));
  FileStream output(test::DiskFiles());
  output.Create(dir_.File("mem.out"));
  DecodeLzmaStream(input, output);
  output.Close();
  EXPECT_EQ(ReadFileBytes(dir_.File("mem.out")), "in memory");
}

TEST_F(PatchArchiveTest, RemembersEntriesOnlyWhileTheFileIsUnchanged) {
  const std::string a = CompressWithPeer(LzmaPeer::Xz, "version one", dir_.Path());
  const std::string b = CompressWithPeer(LzmaPeer::Xz, "version two", dir_.Path());
  // Equal sizes are what make this test meaningful. With one-letter names as well, swapping the
  // entries leaves the file size and both data offsets unchanged, so neither could reveal the
  // rewrite.
  ASSERT_EQ(a.size(), b.size());
  const std::string path = WriteArchive(ArchiveEntryBytes("x", a) + ArchiveEntryBytes("y", b));
  // Old enough for its stamp to be trusted, so the index is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Extract uses a new PatchArchive each time, so an index that is remembered has to outlive the
  // object that built it.
  EXPECT_EQ(Extract(path, "y"), "version two");
  // Same size, same file: the rewritten archive must be read again.
  WriteFileBytes(path, ArchiveEntryBytes("y", a) + ArchiveEntryBytes("x", b));
  // With a stale index, "y" would still point at the second data block, which now holds "version
  // two".
  EXPECT_EQ(Extract(path, "y"), "version one");
  EXPECT_EQ(Extract(path, "x"), "version two");
  WriteFileBytes(path, ArchiveEntryBytes("z", a) + ArchiveEntryBytes("x", b));
  // A stale index would still know "y" and hand out the data of another entry instead of failing.
  EXPECT_EQ(ErrorOf([&] { Extract(path, "y"); }), "Failed to find file in patch archive. File: y");
}

}  // namespace
}  // namespace twk
