#pragma once

#include <memory>

#include "platform/SystemInfo.h"

namespace twk {

// Facts of Windows: the true version (RtlGetVersion, which no compatibility shim changes), the
// process token's elevation type, administrators membership and user, the shell's documents
// folder, and "runas" for elevation while the user account control is on.
std::unique_ptr<SystemInfo> MakeWin32SystemInfo();

}  // namespace twk
