#pragma once

#include <string>

namespace twk {

// A path as the system's own programs show it to a person: with "\" on Windows, "/" on POSIX.
// Each platform implementation defines these.
std::string ShownPath(const std::string& path);

}  // namespace twk
