#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// The elevated copy (-internallyElevated 1 -SID <user>) reads the installation from the hive of
// the user who started it, a file that user controls. Whatever that user puts there, the copy
// reads only a regular file of that user's own, within a hive's cap, and never waits for it.
TEST(ElevatedCopyTest, TheUsersHiveIsReadOnlyWhenItIsTheirOwnRegularFile) {
  TempDir dir;
  UpdaterFixture fixture(dir.Path());
  fixture.Install(NewGameTree(), "600100");
  WriteFileBytes(fixture.PublishDir() + "/version.txt", "600100\n");
  fixture.PlaceUpdater(TWK_PROGRAM_twk_updater_under_test);
  // The registration moves from this process's own hive to the other user's.
  const std::string registered = fixture.RegistryDir() + "/HKEY_CURRENT_USER.reg";
  const std::string text = ReadFileBytes(registered);
  fs::remove(registered);
  const std::string owned = fixture.Root() + "/owned.reg";
  WriteFileBytes(owned, text);
  std::string large = text;
  while (large.size() <= 4u << 20) large += "; padding of a hive that is too large to be read\n";
  WriteFileBytes(fixture.Root() + "/large.reg", large);
  fs::create_symlink("/dev/zero", fixture.Root() + "/zero.reg");
  fs::create_symlink(owned, fixture.Root() + "/link.reg");
  ASSERT_EQ(::mkfifo((fixture.Root() + "/fifo.reg").c_str(), 0600), 0);
  const std::string me = std::to_string(::getuid());
  const std::string other = std::to_string(::getuid() + 1);

  struct Case {
    const char* hive;
    std::string owner;
    bool found;
  };
  const Case cases[] = {
      {"owned.reg", me, true},   {"owned.reg", other, false}, {"fifo.reg", me, false},
      {"zero.reg", me, false},   {"link.reg", me, false},     {"large.reg", me, false},
  };
  for (const Case& c : cases) {
    fs::remove(fixture.InstallDir() + "/game.log");
    RunOptions options;
    options.environment = {"TWK_TEST_USER_HIVE=" + fixture.Root() + "/" + c.hive, "TWK_TEST_USER_HIVE_OWNER=" + c.owner,
                           "TWK_TEST_QUICK_VERSION_CHECK=1"};
    options.input = "no\n";
    options.timeoutSeconds = 20;
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = fixture.RunUpdater({"-internallyElevated", "1", "-SID", "S-1-22-1-" + other}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.hive;
    EXPECT_NE(run.exitCode, -2) << c.hive << ": timed out";
    // Found: up to date, so the copy hands the game's start back to the player's process (exit
    // code 3); not found: the run ends at once with the failure.
    EXPECT_EQ(run.exitCode == 3, c.found) << c.hive << " ended with " << run.exitCode << "\n" << run.error;
  }
}

}  // namespace
}  // namespace twk::test
