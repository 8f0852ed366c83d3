#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace twk {

// The user's cancel of one run, shared by everything that works for it: set once, from any thread,
// and never cleared. Long loops poll IsCancelled(); code that sleeps on a condition of its own
// registers a wake-up, so that a cancel ends its wait at once instead of at the next timeout.
// Holders get it as a non-owning pointer; it must outlive every holder and every Registration.
class CancelToken {
 public:
  // Ends a wake-up's registration when it is destroyed; after that the wake-up is never run.
  class Registration {
   public:
    Registration() = default;
    ~Registration() { Reset(); }
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    // Unregisters now; waits while the wake-up runs on another thread.
    void Reset();

   private:
    friend class CancelToken;
    Registration(const CancelToken* token, uint64_t id) : token_(token), id_(id) {}
    const CancelToken* token_ = nullptr;
    uint64_t id_ = 0;
  };

  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Sets the token and runs every registered wake-up, once, on the calling thread. Any thread;
  // calls after the first do nothing.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Registers wake to run when the token is cancelled; when it already is, runs wake at once on
  // this thread. wake runs under the token's lock: it must be quick and must not register or
  // unregister on this token.
  [[nodiscard]] Registration OnCancel(std::function<void()> wake) const;

 private:
  struct Waker {
    uint64_t id;
    std::function<void()> wake;
  };

  void Unregister(uint64_t id) const;

  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;  // guards wakers_ and nextId_, and is held while they run
  mutable std::vector<Waker> wakers_;
  mutable uint64_t nextId_ = 1;
};

}  // namespace twk
