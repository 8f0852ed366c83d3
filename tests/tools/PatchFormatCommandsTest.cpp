/*
 * Runs the built twk-tool as a child process and checks its commands for patch archives, patch
 * descriptions and progress journals. Each test builds its input files in a temporary folder,
 * through the peer compressors, the program's own writers or raw bytes, then compares exit status
 * and printed text. Success is exit status 0, and the failures whose status is checked here give
 * 2. Because the messages are compared word for word, a change of wording in the tool has to be
 * made here as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/SystemErrors.h"
#include "fakes/ChildProcess.h"
#include "fakes/LzmaPeers.h"
#include "fakes/TempDir.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

struct Result {
  int exitCode;
  std::string output;  // standard output followed by standard error
};

// Joins both streams, so one comparison covers a result or an error message, and also shows that
// nothing else was printed. Line ends are made uniform first, because the expected texts use a
// bare \n.
Result RunTool(const std::vector<std::string>& arguments) {
  test::RunResult run = test::RunProgram(TWK_TOOL_PATH, arguments);
  return {run.exitCode, test::WithUnixLineEnds(run.output + run.error)};
}

TEST(PatchFormatCommandsTest, ArchiveListAndExtract) {
  test::TempDir dir;
  // Two compressors are used because their streams differ in what the listing can tell: the one
  // from Xz shows its unpacked size as unknown, the one from Lzmp shows 9, the length of "from
  // lzmp".
  const std::string xz = test::CompressWithPeer(test::LzmaPeer::Xz, "from xz", dir.Path());
  const std::string lzmp = test::CompressWithPeer(test::LzmaPeer::Lzmp, "from lzmp", dir.Path());
  // Between them an entry of data size 0, which counts as not found and leaves its neighbours
  // readable.
  test::WriteFileBytes(dir.File("a.dat"), test::ArchiveEntryBytes("data\\x.txt", xz) + test::ArchiveEntryBytes("gone", "") +
                                              test::ArchiveEntryBytes("y", lzmp));

  Result list = RunTool({"archive-list", dir.File("a.dat")});
  EXPECT_EQ(list.exitCode, 0) << list.output;
  // The columns are the entry name, the stored (compressed) size and the unpacked size. The empty
  // entry is still listed, with size 0, although it cannot be extracted.
  EXPECT_EQ(list.output, ShownPath("data\\x.txt") + "\t" + std::to_string(xz.size()) + "\tunknown\ngone\t0\tunknown\ny\t" +
                             std::to_string(lzmp.size()) + "\t9\n");

  // Takes the last entry first: reaching it means stepping over the empty one in between.
  Result extract = RunTool({"archive-extract", dir.File("a.dat"), "y", dir.File("y.out")});
  EXPECT_EQ(extract.exitCode, 0) << extract.output;
  EXPECT_EQ(test::ReadFileBytes(dir.File("y.out")), "from lzmp");

  Result first = RunTool({"archive-extract", dir.File("a.dat"), "data\\x.txt", dir.File("x.out")});
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(test::ReadFileBytes(dir.File("x.out")), "from xz");
  // An entry in a folder may be named with either separator.
  Result nested = RunTool({"archive-extract", dir.File("a.dat"), "data/x.txt", dir.File("y2.out")});
  EXPECT_EQ(nested.exitCode, 0) << nested.output;
  EXPECT_EQ(test::ReadFileBytes(dir.File("y2.out")), "from xz");

  // A name that was never stored and an entry without data give the same message, so a caller
  // cannot tell them apart.
  for (const char* name : {"z", "gone"}) {
    Result missing = RunTool({"archive-extract", dir.File("a.dat"), name, dir.File("z.out")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.output, std::string("twk-tool: Failed to find file in patch archive. File: ") + name + "\n");
  }
}

// A file that is not an archive fails with the reason, before anything is listed or written.
TEST(PatchFormatCommandsTest, ArchiveCommandsRefuseOtherFiles) {
  test::TempDir dir;
  const std::string xz = test::CompressWithPeer(test::LzmaPeer::Xz, "from xz", dir.Path());
  const std::string whole = test::ArchiveEntryBytes("x", xz);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // The byte in each message is where the entry's data would begin, after its header and name: 7
  // for the one-letter name "x", 6 for an empty name. The text of version.txt is exactly 7 bytes
  // long, so 0 remain after it. Dropping the last byte of a whole entry leaves its claimed size at
  // xz.size() with one byte fewer present.
  const Case cases[] = {
      {"version.txt", "600100\n", "is not a patch archive: entry 1 at byte 7 claims 1099511627775 bytes of data where 0 remain."},
      {"short.dat", "ab", "is not a patch archive: it is too short for an entry."},
      {"cut.dat", whole.substr(0, whole.size() - 1),
       "is not a patch archive: entry 1 at byte 7 claims " + std::to_string(xz.size()) + " bytes of data where " +
           std::to_string(xz.size() - 1) + " remain."},
      {"tiny.dat", test::ArchiveEntryBytes("x", "12345"), "is not a patch archive: entry 1 at byte 7 holds 5 bytes, fewer than an LZMA header."},
      {"noname.dat", test::ArchiveEntryBytes("", xz), "is not a patch archive: entry 1 at byte 6 has no name."},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir.File(c.name), c.bytes);
    Result list = RunTool({"archive-list", dir.File(c.name)});
    EXPECT_EQ(list.exitCode, 2) << c.name;
    EXPECT_EQ(list.output, "twk-tool: " + ShownPath(dir.File(c.name)) + " " + c.message + "\n") << c.name;
    // Asks for "x", the name used in the cut and tiny entries, yet gets the same message as the
    // listing: the archive is checked before the name is looked up.
    Result extract = RunTool({"archive-extract", dir.File(c.name), "x", dir.File("out")});
    EXPECT_EQ(extract.exitCode, 2) << c.name;
    EXPECT_EQ(extract.output, list.output) << c.name;
  }
  Result missing = RunTool({"archive-list", dir.File("missing.dat")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.output, "twk-tool: Failed to open file: " + ShownPath(dir.File("missing.dat")) + " (" + test::MissingFileReason() + ")\n");
  test::WriteFileBytes(dir.File("empty.dat"), "");
  // Zero bytes are a valid archive with no entries, unlike the two bytes of short.dat, which start
  // an entry they cannot finish.
  EXPECT_EQ(RunTool({"archive-list", dir.File("empty.dat")}).exitCode, 0) << "an empty archive holds nothing";
}

TEST(PatchFormatCommandsTest, PatchInfoAndJournal) {
  test::TempDir dir;
  PatchInfoContent content;
  content.diffFiles = {{"bin\\game.dll", "patch_1.dat"}};
  content.deletedDirectories = {"old"};
  content.spaceRequirement = 77;
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), content));
  Result info = RunTool({"patchinfo", dir.File("patchinfo.xml")});
  EXPECT_EQ(info.exitCode, 0);
  // Searches for fragments instead of comparing the whole output, so other sections may be added
  // to it without breaking this test.
  EXPECT_NE(info.output.find("diff files:\n  " + ShownPath("bin\\game.dll") + "\tpatch_1.dat\n"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("deleted directories:\n  old\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("space requirement: 77\n"), std::string::npos) << info.output;

  PatchProgressFile journal(test::DiskFiles());
  journal.SetFolder(dir.Path());
  journal.SetPatchPath("p");
  journal.SetPatchedFilesPath("s");
  journal.SetPatchUri("u");
  journal.SetVersion("600100");
  ASSERT_TRUE(journal.Save());
  // Save takes only the folder set above; the file name PPF.xml is the journal's own, so this line
  // depends on it.
  Result shown = RunTool({"journal", dir.File("PPF.xml")});
  EXPECT_EQ(shown.exitCode, 0);
  // No action or file was set before saving, so the journal shows -1 and an empty name.
  EXPECT_NE(shown.output.find("action: -1\nfile: \nversion: 600100\n"), std::string::npos) << shown.output;

  // The root element is never closed, so the XML parser itself rejects the file, before any field
  // is looked at.
  test::WriteFileBytes(dir.File("bad.xml"), "<R>");
  const std::string bad = dir.File("bad.xml");
  EXPECT_EQ(RunTool({"journal", bad}).output,
            "twk-tool: Failed to load PatchProgressFile file. " + ShownPath(bad) + ": not well-formed XML (XML_ERROR_MISMATCHED_ELEMENT at line 1)\n");
  const Result missing = RunTool({"patchinfo", dir.File("missing.xml")});
  EXPECT_EQ(missing.output,
            "twk-tool: Failed to load patch info file. " + ShownPath(dir.File("missing.xml")) + " is missing. (" +
                test::MissingFileReason() + ")\n");
  EXPECT_EQ(missing.exitCode, 2);
}

}  // namespace
}  // namespace twk
