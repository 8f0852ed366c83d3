#include "patch/vcdiff/AddressCache.h"

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "patch/vcdiff/DeltaBuilder.h"

namespace twk {
namespace {

using test::Varint;

TEST(AddressCacheTest, DecodesEveryModeAndUpdatesBothCaches) {
  AddressCache cache;  // 4 near slots, 3 same blocks: modes 0..8
  std::string section = Varint(700) + Varint(10) + Varint(5) + Varint(3) + Varint(1) + Varint(2) + Varint(0) +
                        std::string(1, static_cast<char>(700 % 256)) + std::string(1, static_cast<char>(17));
  cache.Reset(reinterpret_cast<const uint8_t*>(section.data()), static_cast<int64_t>(section.size()));
  struct Step {
    int mode;
    int64_t here;
    int64_t expected;
  } steps[] = {
      {0, 1000, 700},  // SELF
      {1, 1000, 990},  // HERE: 1000 - 10
      {2, 1000, 705},  // NEAR slot 0 (700) + 5
      {3, 1000, 993},  // NEAR slot 1 (990) + 3
      {4, 1000, 706},  // NEAR slot 2 (705) + 1
      {5, 1000, 995},  // NEAR slot 3 (993) + 2
      {2, 1000, 706},  // NEAR slot 0 again, now 706 (the fifth address wrapped round)
      {8, 1000, 700},  // SAME: slot 700 of 768 is block 2, byte 700 % 256
  };
  for (const Step& s : steps) EXPECT_EQ(cache.DecodeAddress(s.mode, s.here), s.expected) << "mode " << s.mode;
  EXPECT_EQ(cache.DecodeAddress(6, 1000), 0);  // same slot 17 (block 0) was never filled
  EXPECT_THROW(cache.DecodeAddress(9, 1000), Exception);
  // Reset empties both caches.
  cache.Reset(reinterpret_cast<const uint8_t*>(section.data()) + section.size() - 2, 1);
  EXPECT_EQ(cache.DecodeAddress(8, 1000), 0);
}

TEST(AddressCacheTest, ResizedCacheChangesWhichModesExist) {
  std::string section = Varint(3) + Varint(2);
  AddressCache cache(1, 0);
  cache.Reset(reinterpret_cast<const uint8_t*>(section.data()), 2);
  EXPECT_EQ(cache.DecodeAddress(0, 10), 3);
  EXPECT_EQ(cache.DecodeAddress(2, 10), 5);
  EXPECT_THROW(cache.DecodeAddress(3, 10), Exception);
  cache.Resize(0, 1);
  section = Varint(3) + std::string(1, '\x03');
  cache.Reset(reinterpret_cast<const uint8_t*>(section.data()), 2);
  EXPECT_EQ(cache.DecodeAddress(0, 10), 3);
  EXPECT_EQ(cache.DecodeAddress(2, 10), 3);  // SAME block 0, byte 3
}

}  // namespace
}  // namespace twk
