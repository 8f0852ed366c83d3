#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "io/MemoryStream.h"
#include "patch/vcdiff/VcdiffDecoder.h"

namespace twk::test {

// The big-endian base-128 integer of a VCDIFF delta.
inline std::string Varint(uint64_t value) {
  std::string out(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  return out;
}

inline uint32_t Adler32(const std::string& bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// One window of a delta, field by field, so that a test can corrupt any one of them.
struct WindowFields {
  int indicator = 0;
  uint64_t segmentLength = 0;
  uint64_t segmentPosition = 0;
  uint64_t targetLength = 0;
  int deltaIndicator = 0;
  std::string data;
  std::string instructions;
  std::string addresses;
  // Section lengths as written; by default the sizes of the sections.
  int64_t dataLength = -1;
  int64_t instructionsLength = -1;
  int64_t addressesLength = -1;
  uint32_t checksum = 0;
  // Replaces the encoded target window length (for example with an over-long varint).
  std::string rawTargetLength;

  std::string Encode() const {
    std::string body;
    body += rawTargetLength.empty() ? Varint(targetLength) : rawTargetLength;
    body += static_cast<char>(deltaIndicator);
    body += Varint(dataLength < 0 ? data.size() : static_cast<uint64_t>(dataLength));
    body += Varint(instructionsLength < 0 ? instructions.size() : static_cast<uint64_t>(instructionsLength));
    body += Varint(addressesLength < 0 ? addresses.size() : static_cast<uint64_t>(addressesLength));
    if (indicator & 0x04) {
      for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>((checksum >> shift) & 0xFF);
    }
    body += data + instructions + addresses;
    std::string out(1, static_cast<char>(indicator));
    if (indicator & 0x03) out += Varint(segmentLength) + Varint(segmentPosition);
    return out + Varint(body.size()) + body;
  }
};

inline std::string Header(int indicator = 0) {
  return std::string("\xD6\xC3\xC4\x00", 4) + static_cast<char>(indicator);
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Decodes in memory; the target holds at most capacity bytes. The streams only read the delta
// and the source.
inline std::string DecodeInMemory(const std::string& delta, const std::string& source, size_t capacity = 1 << 16) {
  std::string out(capacity, '\0');
  MemoryStream deltaStream(const_cast<char*>(delta.data()), static_cast<int32_t>(delta.size()));
  MemoryStream sourceStream(const_cast<char*>(source.data()), static_cast<int32_t>(source.size()));
  MemoryStream targetStream(out.data(), static_cast<int32_t>(out.size()));
  VcdiffDecoder decoder;
  decoder.Decode(&targetStream, &deltaStream, &sourceStream);
  out.resize(static_cast<size_t>(targetStream.GetPosition()));
  return out;
}

struct DecodeResult {
  std::string output;
  std::string error;  // the Exception's message, empty on success
};

inline DecodeResult TryDecode(const std::string& delta, const std::string& source, size_t capacity = 1 << 16) {
  DecodeResult result;
  try {
    result.output = DecodeInMemory(delta, source, capacity);
  } catch (const Exception& e) {
    result.error = e.Message().empty() ? "(empty message)" : e.Message();
  }
  return result;
}

}  // namespace twk::test
