#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/vcdiff/SectionReader.h"

namespace twk {

// The near and same address caches of RFC 3284 section 5.1, and the decoding of COPY addresses
// from a window's addresses section (section 5.3). Reset before each window. Addresses are 64-bit:
// a segment may lie anywhere in a source or target of any size.
class AddressCache {
 public:
  static constexpr int kDefaultNearSize = 4;
  static constexpr int kDefaultSameSize = 3;

  explicit AddressCache(int nearSize = kDefaultNearSize, int sameSize = kDefaultSameSize);
  virtual ~AddressCache();

  // Takes the sizes of a custom code table; the caches are emptied.
  void Resize(int nearSize, int sameSize);
  // Empties both caches and reads addresses from the given section (which must outlive its use).
  void Reset(const uint8_t* addresses, int64_t length);

  // The address of a COPY in mode at position here of the superstring of segment and window.
  // Throws an Exception for a mode beyond the caches, an address not below here, or an addresses
  // section that runs out. Inline: the decoder calls it for every COPY.
  int64_t DecodeAddress(int mode, int64_t here) {
    int64_t address;
    if (mode == kModeSelf) {
      address = addresses_.ReadVarint();
    } else if (mode == kModeHere) {
      address = here - addresses_.ReadVarint();
    } else if (mode - kFirstNearMode < nearSize_) {
      // Both terms lie below 2^63, so their sum cannot wrap as an unsigned value.
      const uint64_t sum = static_cast<uint64_t>(near_[static_cast<size_t>(mode - kFirstNearMode)]) +
                           static_cast<uint64_t>(addresses_.ReadVarint());
      if (sum >= static_cast<uint64_t>(here)) FailAddress(std::to_string(sum), mode, here);
      address = static_cast<int64_t>(sum);
    } else if (mode - kFirstNearMode - nearSize_ < sameSize_) {
      int slot = (mode - kFirstNearMode - nearSize_) * 256 + addresses_.ReadByte();
      address = same_[static_cast<size_t>(slot)];
    } else {
      FailMode(mode);
    }
    // A COPY may only reach back into what precedes it: the segment and the window so far.
    if (address < 0 || address >= here) FailAddress(std::to_string(address), mode, here);
    if (nearSize_ > 0) {
      near_[static_cast<size_t>(nextNear_)] = address;
      if (++nextNear_ == nearSize_) nextNear_ = 0;
    }
    if (sameSize_ > 0) same_[static_cast<uint64_t>(address) % same_.size()] = address;
    return address;
  }

  int NearSize() const { return nearSize_; }
  int SameSize() const { return sameSize_; }

 private:
  enum : int { kModeSelf = 0, kModeHere = 1, kFirstNearMode = 2 };

  [[noreturn]] void FailMode(int mode) const;
  [[noreturn]] static void FailAddress(const std::string& address, int mode, int64_t here);

  int nearSize_;
  int sameSize_;
  std::vector<int64_t> near_;
  int nextNear_ = 0;
  std::vector<int64_t> same_;
  SectionReader addresses_;
};

}  // namespace twk
