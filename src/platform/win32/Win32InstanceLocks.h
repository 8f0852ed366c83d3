#pragma once

#include <memory>

#include "platform/InstanceLock.h"

namespace twk {

// Named mutexes of the user's session: the lock is held while this process keeps the mutex
// object alive, whichever thread releases it.
std::unique_ptr<InstanceLocks> MakeWin32InstanceLocks();

}  // namespace twk
