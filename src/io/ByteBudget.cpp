#include "io/ByteBudget.h"

#include <algorithm>
#include <utility>

#include "io/Exception.h"

namespace twk {

ByteBudget::ByteBudget(int64_t limit, std::string what) : limit_(std::max<int64_t>(limit, 0)), what_(std::move(what)) {}

void ByteBudget::Spend(int64_t count) {
  if (count <= 0) return;
  if (IsLimited() && count > limit_ - spent_) {
    throw Exception("Output exceeds " + what_ + " of " + std::to_string(limit_) + " bytes.");
  }
  spent_ += count;
}

void ByteBudget::Refund(int64_t count) { spent_ -= std::clamp<int64_t>(count, 0, spent_); }

}  // namespace twk
