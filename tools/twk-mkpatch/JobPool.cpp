/*
 * Spreads numbered jobs over threads that draw indexes from one shared counter, and carries the
 * first exception back to the caller.
 */
#include "twk-mkpatch/JobPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace twk::mkpatch {

void RunJobs(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr firstError;
  std::mutex errorLock;
  auto work = [&] {
    while (!failed.load()) {
      size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        job(index);
      } catch (...) {
        std::lock_guard<std::mutex> hold(errorLock);
        if (!firstError) firstError = std::current_exception();
        failed.store(true);
      }
    }
  };
  // The calling thread is one of the workers: 8 threads for 3 jobs gives 3 workers, 2 of them new.
  size_t workers = std::min<size_t>(std::max(1u, threads), count);
  std::vector<std::thread> pool;
  for (size_t i = 1; i < workers; ++i) pool.emplace_back(work);
  if (workers > 0) work();
  // After the joins firstError can be read without the lock.
  for (std::thread& t : pool) t.join();
  if (firstError) std::rethrow_exception(firstError);
}

// hardware_concurrency may return 0 when the count is unknown.
unsigned DefaultJobCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace twk::mkpatch
