#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

namespace twk {

// Programs started with CreateProcessW; elevation through the shell's "runas" verb.
std::unique_ptr<ProcessLauncher> MakeWin32ProcessLauncher();

// The command line that hands each argument to a program unchanged, as the C runtime's splitter
// (and CommandLineToArgvW) read it back: arguments with blanks, tabs or quotes are quoted, inner
// quotes and the backslashes before them escaped.
std::wstring QuoteCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace twk
