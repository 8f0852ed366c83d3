#include "io/CancelToken.h"

#include <algorithm>
#include <utility>

namespace twk {

CancelToken::Registration::Registration(Registration&& other) noexcept
    : token_(std::exchange(other.token_, nullptr)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    token_ = std::exchange(other.token_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void CancelToken::Registration::Reset() {
  if (token_ != nullptr) token_->Unregister(id_);
  token_ = nullptr;
  id_ = 0;
}

void CancelToken::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Waker& waker : wakers_) waker.wake();
  // Every wake-up has run; none can be due again.
  wakers_.clear();
}

CancelToken::Registration CancelToken::OnCancel(std::function<void()> wake) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the lock: a Cancel that set the flag before this point runs its wake-ups only
  // after taking the lock, and finds this one either registered or already run, never both.
  if (IsCancelled()) {
    wake();
    return Registration();
  }
  const uint64_t id = nextId_++;
  wakers_.push_back({id, std::move(wake)});
  return Registration(this, id);
}

void CancelToken::Unregister(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  wakers_.erase(std::remove_if(wakers_.begin(), wakers_.end(), [id](const Waker& w) { return w.id == id; }),
                wakers_.end());
}

}  // namespace twk
