#pragma once

#include <cstdint>

namespace twk {

// Hints to the system about the process's own memory, for speed only: what the memory holds is the
// same with or without them. Never throws; thread-safe.
class MemoryHints {
 public:
  virtual ~MemoryHints() = default;
  // Makes the pages of [bytes, bytes + length) present and writable in one call, as writing to
  // each would, so that filling fresh memory takes no page fault per page. Their contents stay as
  // they are. Does nothing where the system cannot do it.
  virtual void Prefault(void* bytes, int64_t length) = 0;
};

}  // namespace twk
