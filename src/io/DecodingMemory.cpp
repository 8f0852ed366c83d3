/*
 * Creates the shared budget on the first call; C++ runs that initialization once even when several
 * threads arrive together.
 */
#include "io/DecodingMemory.h"

#include <string>

#include "io/ByteBudget.h"

namespace twk {

ByteBudget& DecodingMemory() {
  static ByteBudget memory(kDecodingMemoryLimit, "the decoding memory",
                           "Decoding needs more than the " + std::to_string(kDecodingMemoryLimit) +
                               " bytes of memory it may take at once.");
  return memory;
}

}  // namespace twk
