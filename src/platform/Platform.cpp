/*
 * Keeps one process-wide pointer to the platform in force. Each ScopedPlatform saves the pointer
 * it replaces and restores it, so nested ones must end in reverse order of creation.
 */
#include "platform/Platform.h"

#include <atomic>

namespace twk {
namespace {

std::atomic<Platform*> g_current{nullptr};

}  // namespace

Platform& GetPlatform() {
  Platform* current = g_current.load(std::memory_order_acquire);
  return current != nullptr ? *current : DefaultPlatform();
}

ScopedPlatform::ScopedPlatform(Platform replacement)
    : platform_(replacement), previous_(g_current.load(std::memory_order_acquire)) {
  g_current.store(&platform_, std::memory_order_release);
}

ScopedPlatform::~ScopedPlatform() { g_current.store(previous_, std::memory_order_release); }

}  // namespace twk
