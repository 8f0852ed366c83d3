/*
 * Checks that a callback given to OnCancel runs once for a cancelled token, provided its
 * Registration is still alive. The first test fixes the order of registering, ending and
 * cancelling in one thread; the second lets registering and cancelling race.
 */
#include "io/CancelToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace twk {
namespace {

TEST(CancelTokenTest, WakeUpsRunOnceAndNeverAfterTheirRegistrationEnds) {
  CancelToken cancel;
  int kept = 0;
  int ended = 0;
  CancelToken::Registration keptRegistration = cancel.OnCancel([&] { ++kept; });
  {
    // This registration is destroyed at the closing brace, before Cancel, so ended must stay 0.
    CancelToken::Registration endedRegistration = cancel.OnCancel([&] { ++ended; });
  }
  CancelToken::Registration moved = cancel.OnCancel([&] { ++kept; });
  // Moving hands the callback over: it must neither be lost nor run twice, so kept ends at 2.
  CancelToken::Registration target = std::move(moved);
  EXPECT_FALSE(cancel.IsCancelled());
  cancel.Cancel();
  cancel.Cancel();
  EXPECT_TRUE(cancel.IsCancelled());
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(ended, 0);

  // A registration on a token that is already cancelled runs at once.
  int late = 0;
  CancelToken::Registration lateRegistration = cancel.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

// Threads register while another cancels: every wake-up runs exactly once, whichever comes first.
TEST(CancelTokenTest, EveryWakeUpRunsOnceWhenRegisteringRacesTheCancel) {
  for (int round = 0; round < 50; ++round) {
    CancelToken cancel;
    constexpr int kThreads = 4;
    std::vector<std::atomic<int>> runs(kThreads);
    // The registrations outlive the threads, and each thread writes only its own slot, so no lock
    // is needed.
    std::vector<CancelToken::Registration> registrations(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { registrations[i] = cancel.OnCancel([&runs, i] { runs[i].fetch_add(1); }); });
    }
    std::thread canceller([&] { cancel.Cancel(); });
    for (std::thread& t : threads) t.join();
    canceller.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(runs[i].load(), 1) << "thread " << i << ", round " << round;
  }
}

}  // namespace
}  // namespace twk
