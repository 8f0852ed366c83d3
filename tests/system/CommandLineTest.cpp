/*
 * Checks that a command line is split into tokens and that joined tokens split back into the same
 * ones. Both tests run tables of cases, and the second feeds JoinCommandLine's result to
 * SplitCommandLine.
 */
#include "system/CommandLine.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using Tokens = std::vector<std::string>;

// A quote opens or closes a section that keeps its white space and is not itself kept, so ab"c d"e
// is one token. A backslash is ordinary and escapes nothing.
TEST(CommandLineTest, Splitting) {
  struct Case {
    const char* line;
    Tokens tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"a", {"a"}},
      {"  -hostname \t h.example\r\n", {"-hostname", "h.example"}},
      {"ab\"c d\"e", {"abc de"}},
      {"\"C:\\Program Files\\Tarnwick\\twk.exe\" -SID x", {"C:\\Program Files\\Tarnwick\\twk.exe", "-SID", "x"}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"\"", {""}},
      {"a\"\"b", {"ab"}},
      {"\"unclosed section", {"unclosed section"}},
      {"x \"open  to the end", {"x", "open  to the end"}},
      {"back\\slash \\\"q", {"back\\slash", "\\q"}},
      {"\"a\"\"b\"", {"ab"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.tokens) << c.line;
}

TEST(CommandLineTest, JoiningGivesTheTokensBack) {
  const Tokens cases[] = {
      {},
      {"-hostname", "h.example"},
      {"", "a b", "tab\there", "line\nend", "C:\\Program Files\\x.exe", "trailing\\"},
      {"-SID", "S-1-22-1-1000", "-internallyElevated", "1"},
  };
  for (const Tokens& tokens : cases) EXPECT_EQ(SplitCommandLine(JoinCommandLine(tokens)), tokens);
  // Only tokens that need quotes get them; an empty one would vanish without.
  EXPECT_EQ(JoinCommandLine({"a", "b c", ""}), "a \"b c\" \"\"");
  // A quote cannot be written inside a token; it is left out and the tokens stay apart.
  EXPECT_EQ(SplitCommandLine(JoinCommandLine({"say \"hi\"", "next"})), (Tokens{"say hi", "next"}));
}

}  // namespace
}  // namespace twk
