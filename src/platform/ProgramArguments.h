#pragma once

#include <string>
#include <vector>

namespace twk {

// The arguments the program was started with, after its own name, in UTF-8. On POSIX they are
// argv's; on Windows they are read from the wide command line, since argv holds them in the
// system's code page, which cannot hold every name. Each platform implementation defines it.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The name the system gives the program's entry point ("WinMain" on Windows, "main" on POSIX), for
// the log's first record of a run.
const char* EntryPointName();

}  // namespace twk
