/*
 * Gives callers the madvise-based prefaulting behind an interface pointer they own.
 */
#pragma once

#include <memory>

#include "platform/MemoryHints.h"

namespace twk {

std::unique_ptr<MemoryHints> MakePosixMemoryHints();

}  // namespace twk
