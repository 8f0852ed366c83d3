/*
 * Runs the tool's vcdiff-decode command on an old file and a delta, and checks the rebuilt file or
 * the message on standard error. Each run overwrites the same stderr file, so it has to be read
 * before the next run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/SystemErrors.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

int RunTool(const std::vector<std::string>& arguments, const std::string& stderrPath) {
  std::vector<std::string> command = {"vcdiff-decode"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  test::RunResult run = test::RunProgram(TWK_TOOL_PATH, command);
  test::WriteFileBytes(stderrPath, test::WithUnixLineEnds(run.error));
  return run.exitCode;
}

TEST(VcdiffCommandTest, DecodesOrReportsTheFailure) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("old"), "ABCDEFGH");
  // The explicit length is needed because the data contains zero bytes, at which a plain C string
  // would end. Applied to the old file's 8 bytes, it yields those 8 followed by WXYZ, 12 in all.
  test::WriteFileBytes(dir.File("delta"), std::string("\xD6\xC3\xC4\x00\x00\x01\x08\x00\x0C\x0C\x00\x04\x02\x01WXYZ\x18\x05\x00", 21));
  // Differs from the good delta in its fourth byte, the version, which is 1 where only 0 is
  // accepted.
  test::WriteFileBytes(dir.File("bad"), std::string("\xD6\xC3\xC4\x01\x00", 5));
  std::string err = dir.File("stderr");

  EXPECT_EQ(RunTool({dir.File("old"), dir.File("delta"), dir.File("new")}, err), 0);
  EXPECT_EQ(test::ReadFileBytes(dir.File("new")), "ABCDEFGHWXYZ");

  EXPECT_EQ(RunTool({dir.File("old"), dir.File("bad"), dir.File("new2")}, err), 2);
  EXPECT_EQ(test::ReadFileBytes(err),
            "twk-tool: VcdiffDecoder->ReadHeader: VcdiffDecoder can only read delta streams of version 0\n");

  EXPECT_EQ(RunTool({dir.File("missing"), dir.File("delta"), dir.File("new3")}, err), 2);
  EXPECT_EQ(test::ReadFileBytes(err),
            "twk-tool: Failed to open file: " + ShownPath(dir.File("missing")) + " (" + test::MissingFileReason() + ")\n");
}

}  // namespace
}  // namespace twk
