#include "system/CommandLine.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using Tokens = std::vector<std::string>;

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
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"say \"\"hi\"\"\" next", {"say \"hi\"", "next"}},
      {"\"\"\"\"", {"\""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.tokens) << c.line;
}

TEST(CommandLineTest, JoiningGivesTheTokensBack) {
  const Tokens cases[] = {
      {},
      {"-hostname", "h.example"},
      {"", "a b", "tab\there", "line\nend", "C:\\Program Files\\x.exe", "trailing\\"},
      {"-SID", "S-1-22-1-1000", "-internallyElevated", "1"},
      // Every byte of a value arrives, whatever it holds.
      {"-hostname", "a b\" -SID \"x", "\"", "\"\"", "q\"", "\\\"", "back\\", "k=v", "a=\"b c\"", "two\nlines",
       "\"\r\n\t"},
  };
  for (const Tokens& tokens : cases) EXPECT_EQ(SplitCommandLine(JoinCommandLine(tokens)), tokens);
  EXPECT_EQ(JoinCommandLine({"a", "b c", ""}), "a \"b c\" \"\"");
  EXPECT_EQ(JoinCommandLine({"say \"hi\""}), "\"say \"\"hi\"\"\"");
}

}  // namespace
}  // namespace twk
