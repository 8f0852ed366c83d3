/*
 * Checks that RunJobs hands out each index once across threads, accepts zero jobs and passes on a
 * job's exception.
 */
#include "twk-mkpatch/JobPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace twk::mkpatch {
namespace {

TEST(JobPoolTest, RunsEveryJobOnceOnManyThreads) {
  std::vector<std::atomic<int>> runs(1000);
  RunJobs(runs.size(), 8, [&](size_t i) { runs[i]++; });
  for (auto& r : runs) ASSERT_EQ(r.load(), 1);
  RunJobs(0, 8, [](size_t) { FAIL(); });
}

TEST(JobPoolTest, FirstFailureStopsTheHandOutAndIsRethrown) {
  std::atomic<int> started{0};
  EXPECT_THROW(RunJobs(10000, 4,
                       [&](size_t i) {
                         started++;
                         if (i == 3) throw std::runtime_error("job 3");
                       }),
               std::runtime_error);
  // Jobs already running may still finish, so the exact count varies; fewer than 10000 shows the
  // hand-out stopped early.
  EXPECT_LT(started.load(), 10000);
}

}  // namespace
}  // namespace twk::mkpatch
