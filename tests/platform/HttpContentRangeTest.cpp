/*
 * Runs ParseContentRange over a table of header values, checking its verdict and, for accepted
 * ones, the three numbers it stores.
 */
#include "platform/HttpContentRange.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(HttpContentRangeTest, OnlyARangeInsideItsTotalIsAccepted) {
  struct Case {
    const char* value;
    bool accepted;
    // Both ends are inclusive, so last must stay below total: 0-9/10 passes, 0-10/10 fails. A
    // total of * comes back as -1.
    int64_t first, last, total;
  };
  const Case cases[] = {
      {"bytes 0-9/10", true, 0, 9, 10},
      {"  Bytes 100-199/1000\r\n", true, 100, 199, 1000},
      {"bytes 5-5/*", true, 5, 5, -1},
      {"bytes 9223372036854775806-9223372036854775806/9223372036854775807", true, 9223372036854775806, 9223372036854775806,
       9223372036854775807},
      {"bytes 10-9/100", false, 0, 0, 0},  // last before first
      {"bytes 0-10/10", false, 0, 0, 0},   // last outside the total
      {"bytes 10-19/10", false, 0, 0, 0},  // first outside the total
      {"bytes 0-0/0", false, 0, 0, 0},
      {"bytes 500-/1000", false, 0, 0, 0},
      {"bytes 500/1000", false, 0, 0, 0},
      {"bytes -1-5/10", false, 0, 0, 0},
      {"bytes 0-5", false, 0, 0, 0},
      {"bytes 0-5/", false, 0, 0, 0},
      {"bytes 0-5/10 extra", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/10", false, 0, 0, 0},
      {"items 0-5/10", false, 0, 0, 0},
      {"bytes */10", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // No row expects -7, while -1 is a real result for total, so a first still at -7 shows that a
    // rejected value left it untouched.
    int64_t first = -7, total = -7, last = -7;
    // Total is passed before last, unlike the order in the header; all three are int64_t pointers,
    // so a swap would still compile.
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
