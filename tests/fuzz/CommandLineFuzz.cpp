// The command-line splitter on any text. Joining what it split and splitting again gives the same
// tokens, quotes in them included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> tokens = twk::SplitCommandLine(text);
  if (twk::SplitCommandLine(twk::JoinCommandLine(tokens)) != tokens) std::abort();
  return 0;
}
