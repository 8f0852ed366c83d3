#pragma once

#include <memory>

#include "platform/InstanceLock.h"

namespace twk {

// Named mutexes of the user's session: the lock is held while this process keeps the mutex
// object alive, whichever thread releases it. Lock files are opened without sharing, so that a
// second open fails in any session; the file is deleted when the handle that made it closes (also
// when the process dies).
std::unique_ptr<InstanceLocks> MakeWin32InstanceLocks();

}  // namespace twk
