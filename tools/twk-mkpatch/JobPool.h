#pragma once

#include <cstddef>
#include <functional>

namespace twk::mkpatch {

// Runs job(0) … job(count - 1) on up to threads worker threads (at least one), taking the indexes
// in order, and returns when all have ended. The first job that throws stops the hand-out of
// further indexes; the jobs already running finish, and then that first exception is rethrown.
void RunJobs(size_t count, unsigned threads, const std::function<void(size_t)>& job);

// The number of threads -j defaults to: one per core.
unsigned DefaultJobCount();

}  // namespace twk::mkpatch
