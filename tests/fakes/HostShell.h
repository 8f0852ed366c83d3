#pragma once

#include <string>

namespace twk::test {

// Shell scripts run by the machine's own sh. Under Wine that is the Linux host's, and with it the
// host's programs (nginx, openssl, minisign), which have no Windows builds here.

// The machine's own name of an existing file or folder: the path itself, or under Wine its Unix
// path.
std::string HostPath(const std::string& path);

// Runs a shell script and returns its exit status.
int RunHostScript(const std::string& script);

#ifdef _WIN32
// Starts a shell script without waiting for it (Wine starts a Unix program so in any case); false
// when it cannot be started.
bool StartHostScript(const std::string& script);
#endif

}  // namespace twk::test
