#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

// Runs twk-tool with arguments and returns its standard output and exit status.
std::pair<std::string, int> RunTool(const std::vector<std::string>& arguments) {
  test::RunResult run = test::RunProgram(TWK_TOOL_PATH, arguments);
  return {test::WithUnixLineEnds(run.output + run.error), run.exitCode};
}

TEST(RecordCommandTest, PrintsTheRecordAsRead) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("InstallationData.xml"),
                       "<?xml version=\"1.0\"?>\n<InstallationData>\n    <CurrentVersion>590000</CurrentVersion>\n"
                       "    <PatcherVersion>3</PatcherVersion>\n    <InstalledHashes>b,d2,a,d1,</InstalledHashes>\n"
                       "</InstallationData>\n");
  const std::string expected =
      "CurrentVersion: 590000\nPatcherVersion: 3\nEulaVersion: 0\nPbEulaVersion: 0\nInstalledHashes: 2\n  a d1\n  b d2\n";
  EXPECT_EQ(RunTool({"record", dir.File("InstallationData.xml")}), std::make_pair(expected, 0));
  EXPECT_EQ(RunTool({"record", dir.Path()}), std::make_pair(expected, 0));

  test::WriteFileBytes(dir.File("InstallationData.xml"), "<InstallationData/>");
  EXPECT_EQ(RunTool({"record", dir.Path()}), std::make_pair(std::string("Failed to read InstallationData file.\n"), 1));
}

}  // namespace
}  // namespace twk
