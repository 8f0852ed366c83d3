// What the player is shown and what the log says when a run ends, well or badly, made to happen
// for real with the built updater.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

class ErrorReportingTest : public ::testing::Test {
 protected:
  ErrorReportingTest() : fixture_(dir_.Path()) {}

  void WriteVersionFile(const std::string& version) { WriteFileBytes(fixture_.PublishDir() + "/version.txt", version + "\n"); }

  // The messages of the log's records ("Unit(line): Level: message"), without their time.
  std::vector<std::string> LogRecords() const {
    std::vector<std::string> records;
    std::istringstream lines(fs::exists(fixture_.LogFile()) ? ReadFileBytes(fixture_.LogFile()) : std::string());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t unit = line.find(' ', line.find(' ') + 1);
      records.push_back(unit == std::string::npos ? line : line.substr(unit + 1));
    }
    return records;
  }

  bool LogHas(const std::string& text) const {
    for (const std::string& record : LogRecords()) {
      if (record.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::string LastRecord() const {
    const std::vector<std::string> records = LogRecords();
    return records.empty() ? std::string() : records.back();
  }

  TempDir dir_;
  UpdaterFixture fixture_;
};

TEST_F(ErrorReportingTest, TheLogSaysHowTheRunEndedAndHowLongItsPhasesTook) {
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
  fixture_.PlaceUpdater();
  RunOptions options;
  options.input = "y\nN\n";
  RunResult run = fixture_.RunUpdater({}, options);
  ASSERT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(LastRecord().find("Main("), std::string::npos) << LastRecord();
  EXPECT_NE(LastRecord().find("): Info: Run ended with exit code 1: updated to 600100"), std::string::npos) << LastRecord();
  EXPECT_TRUE(LogHas("): Info: Update: done in ")) << ReadFileBytes(fixture_.LogFile());
  EXPECT_TRUE(LogHas("main Enter"));
  EXPECT_FALSE(LogHas("WinMain")) << "the entry point as this system names it";
  EXPECT_FALSE(LogHas("OS is XP")) << "this is no Windows XP";

  options.input = "y\n";
  run = fixture_.RunUpdater({}, options);
  EXPECT_NE(LastRecord().find("Run ended with exit code 1: up to date at 600100, game started"), std::string::npos)
      << LastRecord();
  EXPECT_TRUE(LogHas("Game started: "));
}

// A game program that cannot be started is said to the player and to the log, not passed over.
TEST_F(ErrorReportingTest, AGameProgramThatCannotStartIsReported) {
  fixture_.Install(NewGameTree(), "600100");
  WriteVersionFile("600100");
  fixture_.PlaceUpdater();
  fs::remove(fixture_.InstallDir() + "/TwkMPGame.exe");
  const RunResult run = fixture_.RunUpdater({});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("An error occurred:\nThe game could not be started: "), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("TwkMPGame.exe (No such file or directory (2))"), std::string::npos) << run.error;
  EXPECT_TRUE(LogHas("): Error: The game could not be started: ")) << ReadFileBytes(fixture_.LogFile());
  EXPECT_NE(LastRecord().find("Run ended with exit code 1: up to date at 600100, the game could not be started"),
            std::string::npos)
      << LastRecord();
}

}  // namespace
}  // namespace twk::test
