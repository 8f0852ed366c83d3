#include "twk-mkpatch/JobPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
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
                         // Jobs take a while, so that the thread holding job 3 cannot fall behind the
                         // others far enough, even on a loaded machine, to see all of them handed out.
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       }),
               std::runtime_error);
  EXPECT_LT(started.load(), 10000);
}

}  // namespace
}  // namespace twk::mkpatch
