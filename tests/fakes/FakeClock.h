#pragma once

#include <mutex>

#include "platform/Clock.h"

namespace twk::test {

// A clock that shows whatever time the test sets.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(LocalTime now = {2011, 3, 7, 9, 5, 3, 45}) : now_(now) {}
  void Set(LocalTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = now;
  }
  LocalTime Now() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }

 private:
  std::mutex mutex_;
  LocalTime now_;
};

}  // namespace twk::test
