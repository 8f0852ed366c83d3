#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace twk {

// A bound on the bytes that one piece of work may write, shared by the decoders that do it, so
// that input crafted to expand without end stops at a size the caller chose. Bytes are spent
// before they are written. Spend and Refund may be called from several threads at once (the
// workers of one preparation share one budget).
class ByteBudget {
 public:
  // No bound: every Spend succeeds (the disk is the only limit).
  ByteBudget() = default;
  // At most limit bytes (0 or more); what names the limit in the message of a refusal, or
  // refusal, when not empty, is that message.
  ByteBudget(int64_t limit, std::string what, std::string refusal = std::string());
  // One piece of work's share of whole (not owned, must outlive it): each Spend is spent from
  // whole, and this one counts what it took and whether whole refused it.
  explicit ByteBudget(ByteBudget* whole) : whole_(whole) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes count bytes. When fewer are left, takes nothing and throws Exception (kind General)
  // "Output exceeds <what> of <limit> bytes." (or the refusal given).
  void Spend(int64_t count);
  // Gives back bytes of a file that was written and has been deleted again.
  void Refund(int64_t count);

  bool IsLimited() const { return limit_ >= 0; }
  int64_t Spent() const { return spent_.load(std::memory_order_relaxed); }
  // Whether a Spend was refused.
  bool Refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  int64_t limit_ = -1;
  std::atomic<int64_t> spent_{0};
  std::string what_;
  std::string refusal_;
  ByteBudget* whole_ = nullptr;
  std::atomic<bool> refused_{false};
};

}  // namespace twk
