#include "patch/PublishedVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace twk {
namespace {

TEST(PublishedVersionTest, OnlyVersionsThatNameFoldersOnEverySystemPass) {
  struct Case {
    std::string version;
    const char* problem;  // empty when the version passes
  };
  const Case cases[] = {
      {"600100", ""},
      {"1.2.3-beta_4", ""},
      {"v\xC3\xA9rsion", ""},  // UTF-8
      {std::string(242, '9'), ""},  // patch_581582_ + 242 bytes: 255, the longest file name
      {"", "it is empty"},
      {std::string(243, '9'), "it is longer than 242 bytes"},
      {"600 100", "it holds white space"},
      {"600100\r", "it holds white space"},
      {"../600100", "it holds a folder separator"},
      {"600\\100", "it holds a folder separator"},
      {"600:100", "it holds a character that Windows file names cannot hold"},
      {"600\x01", "it holds a character that Windows file names cannot hold"},
      {std::string("60\0", 3), "it holds a character that Windows file names cannot hold"},
      {"v\xE9rsion", "it is not valid UTF-8"},  // Latin-1
      {"600100.", "it ends in a dot, which Windows drops from a folder name"},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionProblem(c.version), c.problem) << c.version;
}

}  // namespace
}  // namespace twk
