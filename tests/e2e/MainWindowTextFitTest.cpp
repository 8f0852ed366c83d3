// The main window's texts, laid out with the window's own font in every language, fit their areas.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fakes/ChildProcess.h"

namespace twk::test {
namespace {

TEST(MainWindowTextFitTest, EveryTextFitsItsAreaInEveryLanguage) {
  // Fontconfig keeps caches the leak checker of a sanitizer build cannot attribute; leaks of our
  // own code are the unit tests'.
  const char* asan = std::getenv("ASAN_OPTIONS");
  RunOptions options;
  options.environment = {"ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0"};
  const RunResult run = RunProgram(TWK_PROGRAM_twk_text_fit_probe, {}, options);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
  EXPECT_NE(run.output.find("checked "), std::string::npos) << run.output << run.error;
  EXPECT_EQ(run.output.find("overflow"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace twk::test
