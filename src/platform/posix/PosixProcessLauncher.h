#pragma once

#include <memory>

#include "platform/ProcessLauncher.h"

namespace twk {

std::unique_ptr<ProcessLauncher> MakePosixProcessLauncher();

}  // namespace twk
