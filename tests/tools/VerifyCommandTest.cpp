/*
 * Checks the tool's verify command, which compares an installed folder with the manifest in a
 * patch description. One test builds a matching installation, damages it step by step and runs the
 * tool after each change. The exit status has three meanings: 0 for no difference, 1 for
 * differences found and 2 when the check could not be made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "patch/PatchInfoFile.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

std::pair<std::string, int> RunTool(const std::vector<std::string>& arguments) {
  test::RunResult run = test::RunProgram(TWK_TOOL_PATH, arguments);
  return {test::WithUnixLineEnds(run.output + run.error), run.exitCode};
}

TEST(VerifyCommandTest, ListsWhatDiffersFromTheManifest) {
  test::TempDir dir;
  PatchInfoContent content;
  content.manifest.hasManifest = true;
  // Each entry holds the size and then the SHA-256 of the content; the quick check relies on the
  // size alone.
  content.manifest.files["a.txt"] = {1, Sha256Of("a")};
  content.manifest.files["data\\b.bin"] = {2, Sha256Of("bb")};
  content.manifest.files["c.txt"] = {3, Sha256Of("ccc")};
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), content));
  test::WriteFileBytes(dir.File("install/a.txt"), "a");
  test::WriteFileBytes(dir.File("install/data/b.bin"), "bb");
  test::WriteFileBytes(dir.File("install/c.txt"), "ccc");
  // Files outside the manifest are neither counted nor reported, so the total below stays at 3.
  test::WriteFileBytes(dir.File("install/saves/own.sav"), "not in the manifest");
  const std::vector<std::string> args = {dir.File("install"), dir.File("patchinfo.xml")};
  // Puts the command first, then the options, then the two paths; options is a copy, so args can
  // serve every call.
  auto verify = [&args](std::vector<std::string> options) {
    options.insert(options.begin(), "verify");
    options.insert(options.end(), args.begin(), args.end());
    return options;
  };
  EXPECT_EQ(RunTool(verify({})), std::make_pair(std::string("3 files checked, 0 differ\n"), 0));

  // Same size, other content: "bB" is still 2 bytes, so --quick misses it and only the full check
  // reports it.
  test::WriteFileBytes(dir.File("install/data/b.bin"), "bB");
  std::remove(dir.File("install/c.txt").c_str());
  EXPECT_EQ(RunTool(verify({"--quick"})),
            std::make_pair(std::string("c.txt: missing\n3 files checked (sizes only), 1 differ\n"), 1));
  EXPECT_EQ(RunTool(verify({})),
            std::make_pair("c.txt: missing\n" + ShownPath("data\\b.bin") +
                               ": changed (SHA-256 differs)\n3 files checked, 2 differ\n",
                           1));

  // A default manifest replaces the filled one, so the description is written without any.
  content.manifest = PatchManifest();
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("plain.xml"), content));
  EXPECT_EQ(RunTool({"verify", dir.File("install"), dir.File("plain.xml")}),
            std::make_pair("twk-tool: " + ShownPath(dir.File("plain.xml")) + " has no manifest of the files it installs (it was published without one).\n", 2));
  // Cannot check is not "differs": 2, not 1.
  EXPECT_EQ(RunTool({"verify", dir.File("nothing"), dir.File("plain.xml")}),
            std::make_pair("twk-tool: The installation is not a folder: " + ShownPath(dir.File("nothing")) + "\n", 2));
  // The folder is good here, so the failure comes from the description that does not exist.
  EXPECT_EQ(RunTool({"verify", dir.File("install"), dir.File("nothing.xml")}).second, 2);
  EXPECT_EQ(RunTool({"verify", dir.File("install")}).second, 2);
}

}  // namespace
}  // namespace twk
