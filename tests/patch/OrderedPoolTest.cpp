#include "patch/OrderedPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "io/CancelToken.h"
#include "log/LogFile.h"

namespace twk {
namespace {

using test::TempDir;

// The messages of the log file's records, in order, while the object lives.
class LogFile {
 public:
  LogFile() : temporary_(test::kTemporaryFolderVariable, dir_.Path()) {
    OpenLog(test::DiskFiles(), test::SystemClock(), "CorvaneUpdater.log");
  }
  ~LogFile() { CloseLog(); }
  std::vector<std::string> Messages() {
    CloseLog();
    std::vector<std::string> messages;
    std::istringstream lines(test::ReadFileBytes(test::PrivateTemporaryFolder(dir_.Path()) + "/CorvaneUpdater.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find("): Info: ");
      if (at != std::string::npos) messages.push_back(line.substr(at + 9));
    }
    return messages;
  }

 private:
  TempDir dir_;
  test::ScopedEnvironment temporary_;
};

// Waits, bounded only against a hang, until a condition another item sets.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

constexpr const char* kUnit = ".\\OrderedPoolTest";

// What one after the other gives: each item's begin, then its two records.
std::vector<std::string> SerialRecords(size_t count) {
  std::vector<std::string> records;
  for (size_t i = 0; i < count; ++i) {
    for (const char* what : {"begin ", "start ", "end "}) records.push_back(what + std::to_string(i));
  }
  return records;
}

TEST(OrderedPoolTest, RecordsComeInListOrderWhateverOrderTheWorkEnds) {
  // The first item ends last: it waits until the last has ended on another worker.
  constexpr size_t kCount = 40;
  for (size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    LogFile log;
    Latch lastDone;
    std::vector<std::thread::id> beginThreads;
    OrderedPool::Run(
        kCount, workers, nullptr,
        [&](size_t i) {
          beginThreads.push_back(std::this_thread::get_id());
          TWK_LOG(Info, kUnit) << "begin " << i;
        },
        [&](size_t i, size_t worker, const CancelToken*) {
          EXPECT_LT(worker, workers);
          TWK_LOG(Info, kUnit) << "start " << i;
          if (workers > 1 && i == 0) lastDone.Wait();
          TWK_LOG(Info, kUnit) << "end " << i;
          if (i == kCount - 1) lastDone.Open();
        });
    EXPECT_EQ(log.Messages(), SerialRecords(kCount));
    for (const std::thread::id& id : beginThreads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(OrderedPoolTest, TheEarliestItemsErrorIsReportedNotTheFirstThrown) {
  // Item 6 fails at once; item 2 fails only after it, and item 1 ends after both.
  LogFile log;
  Latch sixFailed;
  Latch twoFailed;
  try {
    OrderedPool::Run(
        40, 4, nullptr, [&](size_t i) { TWK_LOG(Info, kUnit) << "begin " << i; },
        [&](size_t i, size_t, const CancelToken* stop) {
          TWK_LOG(Info, kUnit) << "start " << i;
          if (i == 6) {
            sixFailed.Open();
            throw Exception("six", ErrorKind::DeltaFailed);
          }
          if (i == 2) {
            sixFailed.Wait();
            twoFailed.Open();
            throw Exception("two", ErrorKind::PatchDownloadFailed);
          }
          if (i == 1) twoFailed.Wait();
          // Later items are stopped once an earlier one failed.
          if (stop->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
          TWK_LOG(Info, kUnit) << "end " << i;
        });
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "two");
    EXPECT_EQ(e.Kind(), ErrorKind::PatchDownloadFailed);
  }
  std::vector<std::string> expected = SerialRecords(2);
  expected.push_back("begin 2");
  expected.push_back("start 2");
  EXPECT_EQ(log.Messages(), expected);
}

TEST(OrderedPoolTest, ACancelStopsEveryWorkerAndLaterItemsStartStopped) {
  // Every running item waits for its stop; the cancel comes from the caller's thread while all
  // four run. Without the stop reaching them the run would never end.
  CancelToken cancel;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  std::atomic<int> stoppedAtStart{0};
  std::atomic<int> begun{0};
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return running == 4; });
    cancel.Cancel();
  });
  try {
    OrderedPool::Run(
        100, 4, &cancel, [&](size_t) { ++begun; },
        [&](size_t, size_t, const CancelToken* stop) {
          if (stop->IsCancelled()) {
            ++stoppedAtStart;
            throw Exception(std::string(), ErrorKind::Aborted);
          }
          Latch stopped;
          CancelToken::Registration wake = stop->OnCancel([&stopped] { stopped.Open(); });
          {
            std::lock_guard<std::mutex> lock(mutex);
            ++running;
          }
          changed.notify_all();
          stopped.Wait();
          throw Exception(std::string(), ErrorKind::Aborted);
        });
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::Aborted);
  }
  canceller.join();
  EXPECT_EQ(running, 4);
  EXPECT_EQ(begun.load(), 1);  // the first item's error ends the run
  EXPECT_LE(stoppedAtStart.load(), 4);
}

}  // namespace
}  // namespace twk
