/*
 * Checks which version strings may be published, and how the reason for refusing one begins.
 */
#include "patch/PublishedVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace twk {
namespace {

TEST(PublishedVersionTest, OnlyVersionsThatPassUnchangedThroughNamesAndRecords) {
  struct Case {
    std::string version;
    std::string problem;  // how the reason begins; empty when the version passes
  };
  // The NUL case gives explicit lengths, as a plain literal would end at the zero byte and lose
  // what is tested.
  const Case cases[] = {
      {"600100", ""},
      {"1.2.3-beta_4", ""},
      {std::string(242, '9'), ""},  // patch_581582_ and 242 bytes: 255, the longest file name
      {"", "it is empty"},
      {std::string(243, '9'), "it is longer than 242 bytes"},
      {"600 100", "it holds white space"},
      {"600100\r", "it holds white space"},
      {"../600100", "it holds '/'"},
      {"600\\100", "it holds '\\'"},
      {"600:100", "it holds ':'"},
      {std::string("60\0", 3), std::string("it holds '\0'", 12)},
      {"v\xC3\xA9rsion", "it holds '\xC3'"},
      {"-1", "it begins with '-'"},
      {".600100", "it begins with '.'"},
  };
  for (const Case& c : cases) {
    const std::string problem = VersionProblem(c.version);
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.version;
    // An empty expected prefix matches any reason, so acceptance needs this check of its own.
    EXPECT_EQ(problem.empty(), c.problem.empty()) << c.version;
  }
}

}  // namespace
}  // namespace twk
