/*
 * Counts spent bytes with compare-and-swap loops instead of a lock, and passes each charge and
 * refund on to a parent budget when there is one.
 */
#include "io/ByteBudget.h"

#include <algorithm>
#include <utility>

#include "base/Exception.h"

namespace twk {

// A negative limit becomes 0, because IsLimited reads a value below zero as no bound at all.
ByteBudget::ByteBudget(int64_t limit, std::string what, std::string refusal)
    : limit_(std::max<int64_t>(limit, 0)), what_(std::move(what)), refusal_(std::move(refusal)) {}

void ByteBudget::Spend(int64_t count) {
  if (count <= 0) return;
  // The parent is charged first, so that when it refuses, this share's own count has not changed.
  if (whole_ != nullptr) {
    try {
      whole_->Spend(count);
    } catch (const Exception&) {
      refused_.store(true, std::memory_order_relaxed);
      throw;
    }
  }
  int64_t spent = spent_.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids overflow in the sum: with limit 100 and 90 spent, a count of 20 is more
    // than the 10 left and is refused.
    if (IsLimited() && count > limit_ - spent) {
      refused_.store(true, std::memory_order_relaxed);
      throw Exception(!refusal_.empty() ? refusal_ : "Output exceeds " + what_ + " of " + std::to_string(limit_) + " bytes.");
    }
  } while (!spent_.compare_exchange_weak(spent, spent + count, std::memory_order_relaxed));
}

void ByteBudget::Refund(int64_t count) {
  // Capped at what this share has spent: a refund of 50 after spending 30 gives the parent back
  // 30.
  if (whole_ != nullptr) whole_->Refund(std::clamp<int64_t>(count, 0, Spent()));
  int64_t spent = spent_.load(std::memory_order_relaxed);
  while (!spent_.compare_exchange_weak(spent, spent - std::clamp<int64_t>(count, 0, spent), std::memory_order_relaxed)) {
  }
}

}  // namespace twk
