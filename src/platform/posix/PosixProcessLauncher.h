#pragma once

#include <memory>
#include <string>

#include "platform/ProcessLauncher.h"

namespace twk {

std::unique_ptr<ProcessLauncher> MakePosixProcessLauncher();

// The executable file that name stands for: name itself when it holds a "/", else the first match
// in an absolute folder of PATH (relative entries are skipped, so that nothing is picked up from
// the current folder). Empty when there is none.
std::string FindExecutable(const std::string& name);

}  // namespace twk
