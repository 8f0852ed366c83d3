#pragma once

#include <memory>
#include <string>

#include "platform/ProcessLauncher.h"

namespace twk {

class SystemInfo;

// Programs started as child processes; RunElevated goes through the elevation command that system
// names (not owned, must outlive the launcher; null: nothing is started elevated).
std::unique_ptr<ProcessLauncher> MakePosixProcessLauncher(SystemInfo* system);

// The executable file that name stands for: name itself when it holds a "/", else the first match
// in an absolute folder of PATH (relative entries are skipped, so that nothing is picked up from
// the current folder). Empty when there is none.
std::string FindExecutable(const std::string& name);

}  // namespace twk
