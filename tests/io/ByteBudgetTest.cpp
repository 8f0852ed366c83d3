/*
 * Checks a running byte count kept under a limit: Spend adds to it or throws, Refund takes bytes
 * off again, and Spent reads it. The calls on each budget build on one another, so moving one
 * changes what later lines expect. The second test sets a budget with no limit apart from one
 * whose limit is zero.
 */
#include "io/ByteBudget.h"

#include <gtest/gtest.h>

#include "fakes/ErrorOf.h"

namespace twk {
namespace {

using test::ErrorOf;

TEST(ByteBudgetTest, SpendsUpToTheLimitAndRefusesWithoutTakingAnything) {
  ByteBudget budget(100, "the test limit");
  budget.Spend(60);
  EXPECT_EQ(ErrorOf([&] { budget.Spend(41); }), "Output exceeds the test limit of 100 bytes.");
  EXPECT_EQ(budget.Spent(), 60);
  budget.Spend(40);
  EXPECT_EQ(ErrorOf([&] { budget.Spend(1); }), "Output exceeds the test limit of 100 bytes.");
  budget.Refund(30);  // a temporary file deleted again
  budget.Spend(30);
  EXPECT_EQ(budget.Spent(), 100);
  budget.Refund(1000);  // never below nothing
  EXPECT_EQ(budget.Spent(), 0);
  EXPECT_EQ(ErrorOf([&] { budget.Spend(INT64_MAX); }), "Output exceeds the test limit of 100 bytes.");
}

TEST(ByteBudgetTest, WithoutALimitEverythingFits) {
  ByteBudget budget;
  EXPECT_FALSE(budget.IsLimited());
  budget.Spend(int64_t{1} << 62);
  // 2^62 + 2^61 still fits below 2^63, so the total stays exact without overflowing int64_t.
  budget.Spend(int64_t{1} << 61);
  EXPECT_EQ(budget.Spent(), (int64_t{1} << 62) + (int64_t{1} << 61));
  ByteBudget none(0, "nothing");
  EXPECT_TRUE(none.IsLimited());
  none.Spend(0);
  EXPECT_EQ(ErrorOf([&] { none.Spend(1); }), "Output exceeds nothing of 0 bytes.");
}

}  // namespace
}  // namespace twk
