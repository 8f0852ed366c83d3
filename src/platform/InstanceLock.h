#pragma once

#include <memory>
#include <string>

namespace twk {

// Held for as long as the object lives.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

// What became of an attempt to take a lock file.
enum class FileLockState {
  Held,         // the lock is this process's
  Busy,         // another process holds it
  Unavailable,  // the file can be neither made nor opened (a folder the user may not write)
};

// Keeps a second copy of the program out: one named lock per user, and a lock file per folder
// that the copies of every user and session share.
class InstanceLocks {
 public:
  virtual ~InstanceLocks() = default;
  // Waits up to waitMilliseconds for the lock named name. Returns nullptr when another process
  // holds it or it cannot be taken.
  virtual std::unique_ptr<InstanceLock> TryAcquire(const std::string& name, int waitMilliseconds) = 0;
  // Takes the lock file at path without waiting: made when missing (never through a link), held
  // open so that no other process can take it while *lock lives, and gone when the last holder
  // lets it go (where it may remove it). *lock is set only when the result is Held.
  virtual FileLockState TryAcquireFile(const std::string& path, std::unique_ptr<InstanceLock>* lock) = 0;
};

}  // namespace twk
