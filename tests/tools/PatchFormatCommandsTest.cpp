#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/LzmaPeers.h"
#include "fakes/TempDir.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"

namespace twk {
namespace {

struct Result {
  int exitCode;
  std::string output;  // standard output followed by standard error
};

Result RunTool(const std::vector<std::string>& arguments) {
  test::RunResult run = test::RunProgram(TWK_TOOL_PATH, arguments);
  return {run.exitCode, test::WithUnixLineEnds(run.output + run.error)};
}

TEST(PatchFormatCommandsTest, ArchiveListAndExtract) {
  test::TempDir dir;
  const std::string xz = test::CompressWithPeer(test::LzmaPeer::Xz, "from xz", dir.Path());
  const std::string lzmp = test::CompressWithPeer(test::LzmaPeer::Lzmp, "from lzmp", dir.Path());
  test::WriteFileBytes(dir.File("a.dat"), test::ArchiveEntryBytes("data\\x.txt", xz) + test::ArchiveEntryBytes("y", lzmp));

  Result list = RunTool({"archive-list", dir.File("a.dat")});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.output, "data\\x.txt\t" + std::to_string(xz.size()) + "\tunknown\ny\t" + std::to_string(lzmp.size()) + "\t9\n");

  Result extract = RunTool({"archive-extract", dir.File("a.dat"), "y", dir.File("y.out")});
  EXPECT_EQ(extract.exitCode, 0) << extract.output;
  EXPECT_EQ(test::ReadFileBytes(dir.File("y.out")), "from lzmp");

  Result missing = RunTool({"archive-extract", dir.File("a.dat"), "z", dir.File("z.out")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.output, "Failed to find file in patch archive. File: z\n");
}

TEST(PatchFormatCommandsTest, PatchInfoAndJournal) {
  test::TempDir dir;
  PatchInfoContent content;
  content.diffFiles = {{"bin\\game.dll", "patch_1.dat"}};
  content.deletedDirectories = {"old"};
  content.spaceRequirement = 77;
  ASSERT_TRUE(WritePatchDescription(dir.File("patchinfo.xml"), content));
  Result info = RunTool({"patchinfo", dir.File("patchinfo.xml")});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_NE(info.output.find("diff files:\n  bin\\game.dll\tpatch_1.dat\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("deleted directories:\n  old\n"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("space requirement: 77\n"), std::string::npos) << info.output;

  PatchProgressFile journal;
  journal.SetFolder(dir.Path());
  journal.SetPatchPath("p");
  journal.SetPatchedFilesPath("s");
  journal.SetPatchUri("u");
  journal.SetVersion("600100");
  ASSERT_TRUE(journal.Save());
  Result shown = RunTool({"journal", dir.File("PPF.xml")});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.output.find("action: -1\nfile: \nversion: 600100\n"), std::string::npos) << shown.output;

  test::WriteFileBytes(dir.File("bad.xml"), "<R>");
  EXPECT_EQ(RunTool({"journal", dir.File("bad.xml")}).output, "Failed to load PatchProgressFile file.\n");
  EXPECT_EQ(RunTool({"patchinfo", dir.File("bad.xml")}).exitCode, 1);
}

}  // namespace
}  // namespace twk
