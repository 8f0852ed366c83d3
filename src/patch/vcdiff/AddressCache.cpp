/*
 * Holds the set-up and the failure paths of the address decoder, whose inline DecodeAddress reads
 * and updates the caches that Resize sizes and Reset clears for each window.
 */
#include "patch/vcdiff/AddressCache.h"

#include <algorithm>
#include <string>

#include "base/Exception.h"

namespace twk {

AddressCache::AddressCache(int nearSize, int sameSize) { Resize(nearSize, sameSize); }

AddressCache::~AddressCache() = default;

void AddressCache::Resize(int nearSize, int sameSize) {
  nearSize_ = nearSize;
  sameSize_ = sameSize;
  near_.assign(static_cast<size_t>(nearSize), 0);
  // Each same mode owns 256 slots. With 3 such modes there are 768, and address 1000 is stored in
  // slot 1000 % 768 = 232, which the first same mode reaches with byte 232.
  same_.assign(static_cast<size_t>(sameSize) * 256, 0);
  nextNear_ = 0;
}

void AddressCache::Reset(const uint8_t* addresses, int64_t length) {
  std::fill(near_.begin(), near_.end(), 0);
  std::fill(same_.begin(), same_.end(), 0);
  nextNear_ = 0;
  addresses_.Reset(addresses, length);
}

void AddressCache::FailMode(int mode) const {
  throw Exception("AddressCache->DecodeAddress: Invalid address mode " + std::to_string(mode) +
                  " - the code table has " + std::to_string(nearSize_) + " near and " + std::to_string(sameSize_) +
                  " same cache slots");
}

void AddressCache::FailAddress(const std::string& address, int mode, int64_t here) {
  throw Exception("AddressCache->DecodeAddress: COPY address " + address + " in mode " + std::to_string(mode) +
                  " is not below the current position " + std::to_string(here));
}

}  // namespace twk
