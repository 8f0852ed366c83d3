#include "patch/OrderedPool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "io/CancelToken.h"

namespace twk {
namespace {

struct Slot {
  bool done = false;
  std::vector<std::string> records;
  std::exception_ptr error;
  CancelToken* stop = nullptr;  // while the item's work runs
};

// What the workers and the releasing thread share; every field under mutex.
struct PoolState {
  explicit PoolState(size_t count) : slots(count), firstFailed(count) {}

  // Asks the running items after index to stop (every running item for kEvery).
  static constexpr size_t kEvery = SIZE_MAX;
  void StopAfter(size_t index) {
    for (size_t i = index == kEvery ? 0 : index + 1; i < next; ++i) {
      if (slots[i].stop != nullptr) slots[i].stop->Cancel();
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots;
  size_t next = 0;         // the next item to start
  size_t firstFailed;      // the earliest item whose work threw (the count: none)
  bool cancelled = false;  // the run's cancel: items start stopped
  bool finished = false;   // the releasing thread is done: workers leave
};

void WorkerLoop(PoolState& state, size_t worker, const OrderedPool::Work& work) {
  for (;;) {
    CancelToken stop;
    size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      // Items after a failure are never needed; up to it every item is started, so the releasing
      // thread never waits for one that no worker takes.
      if (state.finished || state.next >= state.slots.size() || state.next > state.firstFailed) return;
      index = state.next++;
      state.slots[index].stop = &stop;
      if (state.cancelled) stop.Cancel();
    }
    std::exception_ptr error;
    std::vector<std::string> records;
    {
      LogCapture capture;
      try {
        work(index, worker, &stop);
      } catch (...) {
        error = std::current_exception();
      }
      records = capture.Take();
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      Slot& slot = state.slots[index];
      slot.stop = nullptr;
      slot.records = std::move(records);
      slot.error = error;
      slot.done = true;
      if (error && index < state.firstFailed) {
        state.firstFailed = index;
        state.StopAfter(index);
      }
    }
    state.changed.notify_all();
  }
}

// Items from..count-1 one after the other; the begin of from was already made when begun.
void RunSerially(size_t from, size_t count, bool begun, const CancelToken* cancel, const OrderedPool::Begin& begin,
                 const OrderedPool::Work& work) {
  for (size_t i = from; i < count; ++i) {
    if (i != from || !begun) begin(i);
    work(i, 0, cancel);
  }
}

bool IsRedo(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const OrderedPool::Redo&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void OrderedPool::Run(size_t count, size_t workers, const CancelToken* cancel, const Begin& begin, const Work& work,
                      const Restart& redo) {
  workers = std::min(workers, count);
  if (workers <= 1) return RunSerially(0, count, false, cancel, begin, work);

  PoolState state(count);
  std::vector<std::thread> threads;
  for (size_t worker = 0; worker < workers; ++worker) {
    try {
      threads.emplace_back(WorkerLoop, std::ref(state), worker, std::cref(work));
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for
    }
  }
  if (threads.empty()) return RunSerially(0, count, false, cancel, begin, work);

  // The wake-up runs under the token's lock and takes the pool's; nothing takes them the other
  // way round (the registration ends below, outside the pool's lock).
  CancelToken::Registration onCancel;
  if (cancel != nullptr) {
    onCancel = cancel->OnCancel([&state] {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.cancelled = true;
      state.StopAfter(PoolState::kEvery);
    });
  }

  std::exception_ptr failure;
  size_t redoFrom = count;
  for (size_t i = 0; i < count && !failure; ++i) {
    try {
      begin(i);
    } catch (...) {
      failure = std::current_exception();
      break;
    }
    std::vector<std::string> records;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.changed.wait(lock, [&] { return state.slots[i].done; });
      records = std::move(state.slots[i].records);
      failure = state.slots[i].error;
    }
    if (IsRedo(failure)) {
      failure = nullptr;
      redoFrom = i;
      break;
    }
    WriteLogRecords(records);
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.finished = true;
    state.StopAfter(PoolState::kEvery);
  }
  onCancel.Reset();
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
  if (redoFrom < count) {
    if (redo) redo(redoFrom);
    RunSerially(redoFrom, count, true, cancel, begin, work);
  }
}

}  // namespace twk
