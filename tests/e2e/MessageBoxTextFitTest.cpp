// Every text a message box may show, laid out as the SDL box lays it out in the face the run gives
// its boxes, in every language: each line within the box's text width, nothing lost in the
// wrapping, every character in the face, and the box within a small screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fakes/ChildProcess.h"

namespace twk::test {
namespace {

TEST(MessageBoxTextFitTest, EveryBoxTextFitsItsBoxAndASmallScreenInEveryLanguage) {
  // Fontconfig keeps caches the leak checker of a sanitizer build cannot attribute.
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunOptions options;
  options.environment = {"ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"};
  const RunResult run = RunProgram(TWK_PROGRAM_twk_box_fit_probe, {}, options);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
  EXPECT_NE(run.output.find("checked "), std::string::npos) << run.output << run.error;
  EXPECT_EQ(run.output.find("overflow"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace twk::test
