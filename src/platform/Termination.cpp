/*
 * Keeps one process-wide request flag and a count of living listeners, so that a signal handler
 * can record a request and learn from the same call whether a loop is there to act on it.
 */
#include "platform/Termination.h"

#include <atomic>

namespace twk {
namespace {

// Lock-free atomics: read and written from a signal handler.
std::atomic<bool> g_requested{false};
std::atomic<int> g_listeners{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

}  // namespace

bool TerminationRequested() { return g_requested.load(std::memory_order_acquire); }

bool RequestTermination() {
  // Set whatever the count says: the flag stands even when false is returned.
  g_requested.store(true, std::memory_order_release);
  return g_listeners.load(std::memory_order_acquire) > 0;
}

TerminationListener::TerminationListener() { g_listeners.fetch_add(1, std::memory_order_acq_rel); }
TerminationListener::~TerminationListener() { g_listeners.fetch_sub(1, std::memory_order_acq_rel); }

void ResetTerminationForTesting() { g_requested.store(false, std::memory_order_release); }

}  // namespace twk
