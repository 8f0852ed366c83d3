// The VCDIFF decoder on any delta against a small source. The first byte sizes the source, taken
// from the bytes that follow it; the rest is the delta. Output goes to memory within a byte budget,
// so a window the budget refuses is never made.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Exception.h"
#include "io/ByteBudget.h"
#include "io/MemoryStream.h"
#include "patch/vcdiff/VcdiffDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t sourceSize = std::min<size_t>(data[0] * size_t{4}, size - 1);
  std::string source(reinterpret_cast<const char*>(data + 1), sourceSize);
  std::string delta(reinterpret_cast<const char*>(data + 1 + sourceSize), size - 1 - sourceSize);
  static std::string target(1 << 20, '\0');
  twk::MemoryStream sourceStream(source.data(), static_cast<int32_t>(source.size()));
  twk::MemoryStream deltaStream(delta.data(), static_cast<int32_t>(delta.size()));
  twk::MemoryStream targetStream(target.data(), static_cast<int32_t>(target.size()));
  twk::ByteBudget budget(1 << 20, "the fuzzing limit");
  twk::VcdiffDecoder decoder;
  decoder.SetOutputBudget(&budget);
  try {
    decoder.Decode(&targetStream, &deltaStream, &sourceStream);
  } catch (const twk::Exception&) {
  }
  return 0;
}
