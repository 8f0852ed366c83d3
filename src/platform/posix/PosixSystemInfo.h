#pragma once

#include <memory>
#include <string>

#include "platform/SystemInfo.h"

namespace twk {

// Facts of a POSIX system: no Windows version, rights from the effective user (root has full
// administrative rights, everybody else default rights), the user identifier S-1-22-1-<uid>, the
// XDG documents folder, and pkexec (or the program named by TWK_ELEVATION_COMMAND) for elevation.
std::unique_ptr<SystemInfo> MakePosixSystemInfo();

// The user's home folder: $HOME, else the password database's entry; empty when neither has one.
std::string HomeFolder();

}  // namespace twk
