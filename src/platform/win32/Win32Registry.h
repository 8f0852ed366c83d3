#pragma once

#include <memory>

#include "platform/RegistryStore.h"

namespace twk {

// The system's registry. Values are written in the 32-bit view, where a 32-bit installer (the
// game's own) keeps its keys below HKEY_LOCAL_MACHINE\SOFTWARE, and read from it first, then from
// the 64-bit view; keys outside the redirected part read the same in both views.
std::unique_ptr<RegistryStore> MakeWin32Registry();

}  // namespace twk
