#pragma once

#include <string>

namespace twk {

// A path as the system's own programs show it to a person: with "\" on Windows, "/" on POSIX.
// Each platform implementation defines these.
std::string ShownPath(const std::string& path);

// The file name of the program called name on this system ("xdelta3.exe" on Windows).
std::string ProgramFileName(const std::string& name);

}  // namespace twk
