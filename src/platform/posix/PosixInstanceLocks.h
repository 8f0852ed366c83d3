#pragma once

#include <memory>

#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"

namespace twk {

// Locks are files named after the lock in the per-user temporary folder of files.
std::unique_ptr<InstanceLocks> MakePosixInstanceLocks(FileSystem* files);

}  // namespace twk
