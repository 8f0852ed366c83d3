/*
 * Checks the tool's record command, which prints an InstallationData.xml, and its init form, which
 * creates one. The tests run the real program on a temporary folder and compare text and exit
 * status together as a pair. The record written by init is read back through InstallationData, so
 * the tool and the updater's reader have to agree on the format.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/InstallationData.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "platform/ShownPath.h"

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
  // InstalledHashes is a flat list of name and hash pairs with a trailing comma, so its four items
  // count as 2 and are printed sorted by name, a before b. The two EULA versions are absent from
  // the file and shown as 0.
  const std::string expected =
      "CurrentVersion: 590000\nPatcherVersion: 3\nEulaVersion: 0\nPbEulaVersion: 0\nInstalledHashes: 2\n  a d1\n  b d2\n";
  EXPECT_EQ(RunTool({"record", dir.File("InstallationData.xml")}), std::make_pair(expected, 0));
  // A folder works as well as a file: the record inside it is found by name.
  EXPECT_EQ(RunTool({"record", dir.Path()}), std::make_pair(expected, 0));

  // Unlike the EULA versions, some values are required, so an empty root element is an error and
  // not a record of zeros.
  test::WriteFileBytes(dir.File("InstallationData.xml"), "<InstallationData/>");
  EXPECT_EQ(RunTool({"record", dir.File("InstallationData.xml")}),
            std::make_pair("twk-tool: Failed to read InstallationData file. " + ShownPath(dir.File("InstallationData.xml")) +
                               ": a required value is missing\n",
                           2));
}

// record init writes the record an installer leaves, which the updater accepts as it is.
TEST(RecordCommandTest, InitWritesARecordTheUpdaterReads) {
  test::TempDir dir;
  const std::string record = ShownPath(JoinPath(dir.Path(), "InstallationData.xml"));
  EXPECT_EQ(RunTool({"record", "init", dir.Path(), "600000"}),
            std::make_pair("Wrote " + record + ": version 600000\n", 0));
  InstallationData data;
  data.Read(test::DiskFiles(), dir.Path());
  EXPECT_EQ(data.currentVersion, "600000");
  EXPECT_EQ(data.patcherVersion, std::to_string(InstallationData::kInstallerVersion));

  // The record from the first init is still there, so a second one needs --force.
  EXPECT_EQ(RunTool({"record", "init", dir.Path(), "600100"}),
            std::make_pair("twk-tool: " + record + " exists already (use --force to replace it).\n", 2));
  EXPECT_EQ(RunTool({"record", "init", "--force", dir.Path(), "600100"}).second, 0);
  data.Read(test::DiskFiles(), dir.Path());
  EXPECT_EQ(data.currentVersion, "600100");

  // --force rules out the existing record as the cause of the failure, leaving only the version: a
  // sign, a space inside or empty text is refused.
  for (const std::string& bad : {std::string("-1"), std::string("6 1"), std::string("")}) {
    EXPECT_EQ(RunTool({"record", "init", "--force", dir.Path(), bad}).second, 2) << bad;
  }
  EXPECT_EQ(RunTool({"record", "init", dir.File("missing"), "1"}),
            std::make_pair("twk-tool: Not a folder: " + ShownPath(dir.File("missing")) + "\n", 2));
  EXPECT_EQ(RunTool({"record", "init", dir.Path()}).second, 2);
}

}  // namespace
}  // namespace twk
