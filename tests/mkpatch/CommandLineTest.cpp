/*
 * Feeds argument lists to ParseCommandLine and checks the three ways it can end: filled options, a
 * help text, or a UsageError whose message is compared whole. The command comes first and decides
 * which options are known, which are required and which help is shown.
 */
#include "twk-mkpatch/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace twk::mkpatch {
namespace {

TEST(MkpatchCommandLineTest, ValuesInEitherForm) {
  // Mixes values joined by an equals sign, values in the next argument and the short -j3 with its
  // value attached. Size suffixes are powers of 1024, so 64K becomes 65536 and 2M becomes 2097152.
  const CommandLine line = ParseCommandLine({"patch", "--old=/o", "--new", "/n", "--version=600200", "--out", "/d",
                                             "--old-version", "600100", "-j3", "--archive-size=64K",
                                             "--delta-window", "2M", "--preset=9", "--hive=HKEY_USERS",
                                             "--registry-path=A\\B", "--force", "--no-version-file",
                                             "--sign=/keys/release.key"});
  ASSERT_FALSE(line.help);
  const PublishOptions& o = line.options;
  EXPECT_EQ(o.mode, PublishMode::Patch);
  EXPECT_EQ(o.oldRoot, "/o");
  EXPECT_EQ(o.newRoot, "/n");
  EXPECT_EQ(o.version, "600200");
  EXPECT_EQ(o.oldVersion, "600100");
  EXPECT_EQ(o.outDir, "/d");
  EXPECT_EQ(o.jobs, 3u);
  EXPECT_EQ(o.archiveSize, 64 << 10);
  EXPECT_EQ(o.deltaWindow, 2 << 20);
  EXPECT_EQ(o.preset, 9u);
  EXPECT_EQ(o.hive, "HKEY_USERS");
  EXPECT_EQ(o.registryPath, "A\\B");
  EXPECT_TRUE(o.force);
  EXPECT_FALSE(o.writeVersionFile);
  EXPECT_EQ(o.signingKeyFile, "/keys/release.key");
  // Parsing again starts afresh.
  const CommandLine build = ParseCommandLine({"build", "--new", "/n", "--version", "1", "--out", "/d", "-j", "2"});
  EXPECT_EQ(build.options.mode, PublishMode::Build);
  EXPECT_EQ(build.options.jobs, 2u);
  EXPECT_TRUE(build.options.writeVersionFile);
  EXPECT_FALSE(build.options.force);
  EXPECT_TRUE(build.options.signingKeyFile.empty());
}

TEST(MkpatchCommandLineTest, HelpOfTheProgramAndOfEachCommand) {
  EXPECT_EQ(ParseCommandLine({"--help"}).helpText, ProgramHelp());
  EXPECT_EQ(ParseCommandLine({"-h"}).helpText, ProgramHelp());
  // Help wins over the check for required options: --old, --version and --out are absent here, yet
  // no error is raised.
  EXPECT_EQ(ParseCommandLine({"patch", "--new", "x", "--help"}).helpText, CommandHelp(PublishMode::Patch));
  EXPECT_EQ(ParseCommandLine({"build", "-h"}).helpText, CommandHelp(PublishMode::Build));
  EXPECT_NE(CommandHelp(PublishMode::Patch).find("--old OLD"), std::string::npos);
  // Searching for the bare prefix also rules out --old-version in the help of build.
  EXPECT_EQ(CommandHelp(PublishMode::Build).find("--old"), std::string::npos);
}

TEST(MkpatchCommandLineTest, Refusals) {
  // A complete, valid command line, so that each case made by with() has just the one fault it
  // appends.
  const std::vector<std::string> patch = {"patch", "--old", "/o", "--new", "/n", "--version", "1", "--out", "/d"};
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = patch;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // An unknown option is reported without its value, and a malformed number or size is quoted as
  // typed. The digits of 99999999999G fit in 64 bits; it is the multiplication by 2^30, to about
  // 1.07e20, that goes out of range.
  const Case cases[] = {
      {{}, "missing command"},
      {{"publish"}, "unknown command publish"},
      {with({"--frobnicate"}), "unknown option --frobnicate for patch"},
      {with({"--frobnicate=1"}), "unknown option --frobnicate for patch"},
      {with({"-x"}), "unknown option -x for patch"},
      {{"build", "--old", "/o", "--new", "/n", "--version", "1", "--out", "/d"}, "unknown option --old for build"},
      {with({"--force=1"}), "--force takes no value"},
      {with({"--jobs"}), "--jobs needs a value"},
      {with({"-j"}), "-j needs a value"},
      {with({"-j", "two"}), "-j takes a number, not two"},
      {with({"--archive-size=12Q"}), "--archive-size takes a size such as 1048576, 64K or 256M, not 12Q"},
      {with({"--delta-window", "99999999999G"}), "--delta-window is too large: 99999999999G"},
      {with({"stray"}), "unexpected argument stray for patch"},
      {{"patch", "--new", "/n", "--version", "1", "--out", "/d"}, "patch needs --old"},
      {{"patch", "--old", "/o", "--version", "1", "--out", "/d"}, "patch needs --new"},
      {{"build", "--new", "/n", "--out", "/d"}, "build needs --version"},
      {{"build", "--new", "/n", "--version", "1"}, "build needs --out"},
  };
  for (const Case& c : cases) {
    try {
      (void)ParseCommandLine(c.arguments);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
}

}  // namespace
}  // namespace twk::mkpatch
