#pragma once

#include <memory>
#include <string>

namespace twk {

// Held for as long as the object lives.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// Keeps a second copy of the program out: one named lock per user.
class InstanceLocks {
 public:
  virtual ~InstanceLocks() = default;
  // Waits up to waitMilliseconds for the lock named name. Returns nullptr when another process
  // holds it or it cannot be taken.
  virtual std::unique_ptr<InstanceLock> TryAcquire(const std::string& name, int waitMilliseconds) = 0;
};

}  // namespace twk
