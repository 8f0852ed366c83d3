#pragma once

#include <memory>

#include "platform/InstanceLock.h"

namespace twk {

// Locks are files named after the lock, one set per user whatever TMPDIR says: in the user's
// runtime folder ($XDG_RUNTIME_DIR, when it is the user's own and closed to others), else in the
// user's private folder under /tmp (see PrivateFolderIn).
std::unique_ptr<InstanceLocks> MakePosixInstanceLocks();

}  // namespace twk
