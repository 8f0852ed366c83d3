#include "patch/vcdiff/AddressCache.h"

#include <algorithm>
#include <string>

#include "io/Exception.h"

namespace twk {

enum : int { kModeSelf = 0, kModeHere = 1, kFirstNearMode = 2 };

AddressCache::AddressCache(int nearSize, int sameSize) { Resize(nearSize, sameSize); }

AddressCache::~AddressCache() = default;

void AddressCache::Resize(int nearSize, int sameSize) {
  nearSize_ = nearSize;
  sameSize_ = sameSize;
  near_.assign(static_cast<size_t>(nearSize), 0);
  same_.assign(static_cast<size_t>(sameSize) * 256, 0);
  nextNear_ = 0;
}

void AddressCache::Reset(const uint8_t* addresses, int64_t length) {
  std::fill(near_.begin(), near_.end(), 0);
  std::fill(same_.begin(), same_.end(), 0);
  nextNear_ = 0;
  addresses_.Reset(addresses, length);
}

int64_t AddressCache::DecodeAddress(int mode, int64_t here) {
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
    throw Exception("AddressCache->DecodeAddress: Invalid address mode " + std::to_string(mode) +
                    " - the code table has " + std::to_string(nearSize_) + " near and " + std::to_string(sameSize_) +
                    " same cache slots");
  }
  // A COPY may only reach back into what precedes it: the segment and the window so far.
  if (address < 0 || address >= here) {
    throw Exception("AddressCache->DecodeAddress: COPY address " + std::to_string(address) + " in mode " +
                    std::to_string(mode) + " is not below the current position " + std::to_string(here));
  }
  auto stored = static_cast<uint32_t>(address);
  if (nearSize_ > 0) {
    near_[static_cast<size_t>(nextNear_)] = stored;
    nextNear_ = (nextNear_ + 1) % nearSize_;
  }
  if (sameSize_ > 0) same_[stored % same_.size()] = stored;
  return address;
}

}  // namespace twk
