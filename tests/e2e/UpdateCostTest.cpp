// What an update costs follows the change, not the size of the installation: a patch of one file on
// a tree of thousands is described in a few kilobytes, fetches about the patch, and opens no file it
// does not touch; an up-to-date start fetches only version.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 3000;

Tree ManyFiles() {
  Tree tree;
  for (int i = 0; i < kFiles; ++i) {
    tree["data/part" + std::to_string(i % 30) + "/file" + std::to_string(i) + ".dat"] =
        PseudoRandomBytes(200 + static_cast<size_t>(i % 50), static_cast<unsigned>(i));
  }
  tree["bin/game.dll"] = PseudoRandomBytes(300000, 7);
  return tree;
}

int64_t FolderBytes(const std::string& folder) {
  int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  }
  return bytes;
}

TEST(UpdateCostTest, OneChangedFileOfThousandsCostsThatFile) {
  TempDir dir;
  UpdaterFixture fixture(dir.Path());
  const Tree before = ManyFiles();
  Tree after = before;
  after["bin/game.dll"].replace(1000, 16, "changed 16 bytes");
  fixture.Install(before, "700100");
  fixture.PublishBuild(before, "700100");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  WebServer server(fixture.PublishDir());
  const std::vector<std::string> arguments = {"-updateUrl", server.HttpUrl()};
  RunOptions options;
  options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};

  // The first start reads every file once and keeps what it verified.
  options.input = "no\n";
  ASSERT_EQ(fixture.RunUpdater(arguments, options).exitCode, 1);

  // An up-to-date start then fetches version.txt alone.
  int64_t sent = server.BodyBytesSent();
  ASSERT_EQ(fixture.RunUpdater(arguments, options).exitCode, 1);
  EXPECT_LT(server.BodyBytesSent() - sent, 64) << "bytes fetched by an up-to-date start";

  fixture.PublishPatch(before, after, "700200");
  const std::string patch = fixture.PublishDir() + "/patch_581582_700200";
  const int64_t description = static_cast<int64_t>(fs::file_size(patch + "/patchinfo.xml"));
  EXPECT_LT(description, 4096) << "the description of a one-file patch";
  const std::string opens = dir.File("opens.txt");
  options.environment.push_back("TWK_TEST_OPEN_LOG=" + opens);
  options.input = "yes\nno\n";
  sent = server.BodyBytesSent();
  const RunResult run = fixture.RunUpdater(arguments, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("The game has been successfully updated"), std::string::npos) << run.error;
  EXPECT_TRUE(SameTree(fixture.InstalledGame(), after));
  const int64_t fetched = server.BodyBytesSent() - sent;
  EXPECT_LE(fetched, 2 * FolderBytes(patch)) << "bytes fetched against the patch folder's " << FolderBytes(patch);

  // Of the game's files only the one the patch rebuilds was opened (its old copy, its new one).
  std::ifstream log(opens);
  int others = 0;
  std::string example;
  for (std::string line; std::getline(log, line);) {
    if (line.rfind(fixture.InstallDir() + "/data/", 0) == 0) {
      ++others;
      example = line;
    }
  }
  EXPECT_EQ(others, 0) << "opened, for example, " << example;
  std::cout << "One changed file of " << kFiles << ": description " << description << " bytes, fetched " << fetched
            << " bytes, patch folder " << FolderBytes(patch) << " bytes\n";
}

}  // namespace
}  // namespace twk::test
