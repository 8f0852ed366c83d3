// The main window's texts, laid out with the window's own font in every language, fit their areas.
#include <gtest/gtest.h>

#include "fakes/ChildProcess.h"

namespace twk::test {
namespace {

TEST(MainWindowTextFitTest, EveryTextFitsItsAreaInEveryLanguage) {
  const RunResult run = RunProgram(TWK_PROGRAM_twk_text_fit_probe, {});
  EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
  EXPECT_NE(run.output.find("checked "), std::string::npos) << run.output << run.error;
  EXPECT_EQ(run.output.find("overflow"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace twk::test
