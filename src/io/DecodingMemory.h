#pragma once

#include <cstdint>

namespace twk {

class ByteBudget;

// The memory that decoding may take at once in this process, shared by every decoder that is
// given it: the LZMA dictionaries of archive entries and the window and section buffers of VCDIFF
// deltas are spent from it before they are allocated and given back when freed. The preparation
// workers of a patch decode side by side within it, so crafted windows and dictionaries cannot
// multiply with the worker count. A decode that does not fit beside the others is redone when it
// can run alone (see PatchApplier); one that does not fit alone is refused.
ByteBudget& DecodingMemory();

// The bound of DecodingMemory: 256 MiB, room for the largest window (64 MiB) with its sections and
// the dictionary of its entry, and for several ordinary files side by side.
inline constexpr int64_t kDecodingMemoryLimit = int64_t{256} << 20;

}  // namespace twk
