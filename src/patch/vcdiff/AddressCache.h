#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/vcdiff/SectionReader.h"

namespace twk {

// The near and same address caches of RFC 3284 section 5.1, and the decoding of COPY addresses
// from a window's addresses section (section 5.3). Reset before each window.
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
      address = here - static_cast<int64_t>(addresses_.ReadVarint());
    } else if (mode - kFirstNearMode < nearSize_) {
      address = static_cast<int64_t>(near_[static_cast<size_t>(mode - kFirstNearMode)]) + addresses_.ReadVarint();
    } else if (mode - kFirstNearMode - nearSize_ < sameSize_) {
      int slot = (mode - kFirstNearMode - nearSize_) * 256 + addresses_.ReadByte();
      address = same_[static_cast<size_t>(slot)];
    } else {
      FailMode(mode);
    }
    // A COPY may only reach back into what precedes it: the segment and the window so far.
    if (address < 0 || address >= here) FailAddress(address, mode, here);
    auto stored = static_cast<uint32_t>(address);
    if (nearSize_ > 0) {
      near_[static_cast<size_t>(nextNear_)] = stored;
      if (++nextNear_ == nearSize_) nextNear_ = 0;
    }
    if (sameSize_ > 0) same_[stored % same_.size()] = stored;
    return address;
  }

  int NearSize() const { return nearSize_; }
  int SameSize() const { return sameSize_; }

 private:
  enum : int { kModeSelf = 0, kModeHere = 1, kFirstNearMode = 2 };

  [[noreturn]] void FailMode(int mode) const;
  [[noreturn]] static void FailAddress(int64_t address, int mode, int64_t here);

  int nearSize_;
  int sameSize_;
  std::vector<uint32_t> near_;
  int nextNear_ = 0;
  std::vector<uint32_t> same_;
  SectionReader addresses_;
};

}  // namespace twk
