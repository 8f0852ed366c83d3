/*
 * Checks the small static helpers of the updater: version comparison, published names, reading the
 * version file and overall progress. They take plain values and return plain values, so no
 * download or installation is needed.
 */
#include "updater/Updater.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(UpdaterTest, NeedsUpdateComparesBytes) {
  struct Case {
    const char* installed;
    const char* latest;
    bool needed;
  };
  // Versions compare as text, byte by byte, and not as numbers. So 1000000 counts as older than
  // 999999, because '1' sorts before '9', and 60 is older than 600 because it is its beginning.
  const Case cases[] = {
      {"590000", "600100", true},  {"600100", "600100", false}, {"1000000", "999999", true},
      {"60", "600", true},         {"700000", "600100", false}, {"", "1", true},
      {"\xC3\xA9", "z", false},  // bytes compare unsigned: 0xC3 sorts after 'z'
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Updater::NeedsUpdate(c.installed, c.latest), c.needed) << c.installed << " < " << c.latest;
  }
}

TEST(UpdaterTest, NamesAndTheFirstWordOfTheVersionFile) {
  EXPECT_EQ(Updater::PatchName("600100"), "patch_581582_600100");
  EXPECT_EQ(Updater::BuildName("600100"), "build_600100");
  EXPECT_EQ(Updater::FirstWord("\r\n  600100 and more\nnext"), "600100");
  EXPECT_EQ(Updater::FirstWord("\t600100"), "600100");
  EXPECT_EQ(Updater::FirstWord(" \n\t "), "");
  EXPECT_EQ(Updater::FirstWord(""), "");
}

TEST(UpdaterTest, TheLatestVersionIsAPublishableWordWithinTheFirst4KiB) {
  constexpr size_t kLimit = Updater::kVersionFileReadLimit;
  struct Case {
    const char* what;
    std::string start;  // what was read of the file
    const char* version;  // empty when refused
  };
  // With kLimit - 7 blanks, six digits and a line feed, the word is seen to end inside the limit.
  // With kLimit - 6 blanks the digits fill it exactly, and the word might go on in the part not
  // read, so it is refused. The row of raw bytes gives its length, since its text starts with a
  // zero byte.
  const Case cases[] = {
      {"a plain line", "600100\n", "600100"},
      {"blanks and more words", "\r\n  600100 and more\nnext", "600100"},
      {"a word that ends the limit after blanks", std::string(kLimit - 7, ' ') + "600100\n", "600100"},
      {"a word still going at the limit", std::string(kLimit - 6, ' ') + "600100", ""},
      {"a limit's worth of one word", std::string(kLimit, 'x'), ""},
      {"only white space", " \n\t ", ""},
      {"a path", "../../600100\n", ""},
      {"bytes that are not text", std::string("\x00\x01\xFF\n", 4), ""},
      {"a word too long for a folder name", std::string(300, '6') + "\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Updater::LatestVersionIn(c.start), c.version) << c.what;
}

TEST(UpdaterTest, OverallProgressAddsTheCurrentFilesShare) {
  // One of three files done gives 333, and half of the current third gives 166. Both parts are cut
  // separately, so the sum is 499 and not 500.
  EXPECT_EQ(Updater::OverallPerMille(3, 1, 50, 100), 333 + 166);
  EXPECT_EQ(Updater::OverallPerMille(1, 0, 100, 100), 1000);
  EXPECT_EQ(Updater::OverallPerMille(2, 1, 0, 0), 500);  // an empty file adds nothing until done
  EXPECT_EQ(Updater::OverallPerMille(1, 0, 6000000000LL, 3000000000LL), 2000);  // more than announced
  // With no files at all the result is 0 instead of a division by zero.
  EXPECT_EQ(Updater::OverallPerMille(0, 0, 1, 1), 0);
}

}  // namespace
}  // namespace twk
