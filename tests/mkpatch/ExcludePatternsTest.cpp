/*
 * Checks which paths an exclude pattern covers, from a table of pattern, path and expected
 * verdict, and that a pattern without a name is refused on construction. Each row builds its own
 * ExcludePatterns with a single pattern, so rows cannot influence each other.
 */
#include "twk-mkpatch/ExcludePatterns.h"

#include <gtest/gtest.h>

#include "fakes/ErrorOf.h"

namespace twk::mkpatch {
namespace {

TEST(ExcludePatternsTest, MatchesNamesAnywhereAndPathsFromTheRoot) {
  struct Case {
    const char* pattern;
    const char* path;
    bool excluded;
  };
  const Case cases[] = {
      {"*.pdb", "game.pdb", true},
      {"*.pdb", "bin\\x64\\Game.PDB", true},  // in any folder, in either case
      {"*.pdb", "game.pdb.txt", false},
      {"*.pdb", "bin\\pdb", false},
      {"logs", "logs", true},
      {"logs", "data\\logs", true},
      {"logs/", "logs", true},
      {"/logs", "data\\logs", false},  // a separator anchors the pattern at the root
      {"bin/*.map", "bin\\game.map", true},
      {"bin/*.map", "bin\\x64\\game.map", false},  // "*" stays within one name
      {"bin/**.map", "bin\\x64\\game.map", true},
      {"**/cache/*", "a\\b\\cache\\f", true},
      {"**/cache/*", "cache\\f", false},
      {"bin\\**\\*.pdb", "bin\\a\\b\\c.pdb", true},
      {"save?.dat", "save1.dat", true},
      {"save?.dat", "save12.dat", false},
      {"a*b*c*d*e*f*g*h*", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExcludePatterns({c.pattern}).Excludes(c.path), c.excluded) << c.pattern << " on " << c.path;
  }
  // An empty set excludes nothing, and in a larger one a single match is enough: "x.pdb" fails
  // "*.log" but fits "*.pdb".
  EXPECT_FALSE(ExcludePatterns().Excludes("anything"));
  EXPECT_TRUE(ExcludePatterns({"*.log", "*.pdb"}).Excludes("x.pdb"));
}

TEST(ExcludePatternsTest, PatternsWithoutANameAreRefused) {
  // Nothing at all, or separators only; the last literal is two backslashes. The message must
  // quote the pattern as it was given.
  for (const char* pattern : {"", "/", "\\\\"}) {
    EXPECT_EQ(test::ErrorOf([&] { ExcludePatterns({pattern}); }),
              "The exclude pattern '" + std::string(pattern) + "' matches no file name.");
  }
}

}  // namespace
}  // namespace twk::mkpatch
