#pragma once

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
  // section that runs out.
  int64_t DecodeAddress(int mode, int64_t here);

  int NearSize() const { return nearSize_; }
  int SameSize() const { return sameSize_; }

 private:
  int nearSize_;
  int sameSize_;
  std::vector<uint32_t> near_;
  int nextNear_ = 0;
  std::vector<uint32_t> same_;
  SectionReader addresses_;
};

}  // namespace twk
