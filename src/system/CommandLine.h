#pragma once

#include <string>
#include <vector>

namespace twk {

// The program's own command-line splitter (not a shell's): blanks, tabs, CR and LF separate tokens;
// a double quote opens a section that runs to the next quote (or the end of the line) and may sit
// inside a token (ab"c d"e is one token, abc de); "" alone is an empty token; a backslash is an
// ordinary character.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Joins arguments into one command line that SplitCommandLine splits into the same tokens: an
// argument that is empty or holds a blank, tab, CR, LF or quote is written in double quotes. The
// splitter has no escape for a quote, so quotes inside an argument are left out; every other
// character, and the number and order of the tokens, come back unchanged.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace twk
