#include "platform/HttpContentRange.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(HttpContentRangeTest, OnlyARangeInsideItsTotalIsAccepted) {
  struct Case {
    const char* value;
    bool accepted;
    int64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 0-9/10", true, 0, 9, 10},
      {"  Bytes 100-199/1000\r\n", true, 100, 199, 1000},
      {"bytes 5-5/*", true, 5, 5, -1},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true, 9223372036854775806, 9223372036854775806,
       9223372036854775807},
      {"bytes 10-9/100", false},  // last before first
      {"bytes 0-10/10", false},   // last outside the total
      {"bytes 10-19/10", false},  // first outside the total
      {"bytes 0-0/0", false},
      {"bytes 500-/1000", false},
      {"bytes 500/1000", false},
      {"bytes -1-5/10", false},
      {"bytes 0-5", false},
      {"bytes 0-5/", false},
      {"bytes 0-5/10 extra", false},
      {"bytes 0-99999999999999999999/10", false},
      {"items 0-5/10", false},
      {"bytes */10", false},
      {"", false},
  };
  for (const Case& c : cases) {
    int64_t first = -7, total = -7, last = -7;
    EXPECT_EQ(ParseContentRange(c.value, &first, &total, &last), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(first, c.first) << c.value;
      EXPECT_EQ(last, c.last) << c.value;
      EXPECT_EQ(total, c.total) << c.value;
    } else {
      EXPECT_EQ(first, -7) << c.value;
    }
  }
}

}  // namespace
}  // namespace twk
