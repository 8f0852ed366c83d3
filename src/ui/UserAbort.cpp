/*
 * One atomic flag: a thread that reads true also sees what the setting thread wrote before raising
 * it.
 */
#include "ui/UserAbort.h"

#include <atomic>

namespace twk {
namespace {

std::atomic<bool> g_userAbort{false};

}  // namespace

void SetUserAbort() { g_userAbort.store(true, std::memory_order_release); }
bool IsUserAbortSet() { return g_userAbort.load(std::memory_order_acquire); }
void ResetUserAbortForTesting() { g_userAbort.store(false, std::memory_order_release); }

}  // namespace twk
