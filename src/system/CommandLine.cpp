#include "system/CommandLine.h"

namespace twk {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> tokens;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n) {
    while (i < n && IsSeparator(commandLine[i])) ++i;
    if (i == n) break;
    // A token: everything up to the next separator outside quotes. A quote at its start makes it
    // a token even when nothing follows inside the quotes.
    std::string token;
    bool quoted = false;
    while (i < n && (quoted || !IsSeparator(commandLine[i]))) {
      if (commandLine[i] != '"') {
        token.push_back(commandLine[i]);
      } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
        // Two quotes inside a quoted section are one quote of the token.
        token.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    if (!line.empty()) line.push_back(' ');
    if (!argument.empty() && argument.find_first_of(" \t\r\n\"") == std::string::npos) {
      line += argument;
      continue;
    }
    line.push_back('"');
    for (char c : argument) {
      line.push_back(c);
      if (c == '"') line.push_back('"');
    }
    line.push_back('"');
  }
  return line;
}

}  // namespace twk
