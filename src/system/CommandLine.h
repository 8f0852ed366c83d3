#pragma once

#include <string>
#include <vector>

namespace twk {

// The program's own command-line splitter (not a shell's): blanks, tabs, CR and LF separate tokens;
// a double quote opens a section that runs to the next quote (or the end of the line) and may sit
// inside a token (ab"c d"e is one token, abc de); "" alone is an empty token; inside a quoted
// section two quotes in a row are one quote of the token ("say ""hi""" is say "hi"), as the
// Windows C runtime reads them; a backslash is an ordinary character.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Joins arguments into one command line that SplitCommandLine splits into the same tokens, every
// byte of each: an argument that is empty or holds a blank, tab, CR, LF or quote is written in
// double quotes, with each quote in it doubled.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace twk
