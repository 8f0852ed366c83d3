// The .reg parser on any text. Round trip: what it writes it parses again into the same text, and
// a string value it stores reads back unchanged after a rewrite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  twk::RegFile hive;
  if (!hive.Parse(text)) return 0;
  const std::string written = hive.Serialize();
  twk::RegFile again;
  if (!again.Parse(written) || again.Serialize() != written) std::abort();

  const std::string key = "HKEY_CURRENT_USER\\SOFTWARE\\Fuzz";
  const std::string value = "C:\\Games\\\"Tarnwick\"\\MP";
  again.WriteString(key, "Install Dir", value);
  twk::RegFile rewritten;
  std::string read;
  if (!rewritten.Parse(again.Serialize()) || !rewritten.ReadString(key, "Install Dir", &read) || read != value) {
    std::abort();
  }
  return 0;
}
