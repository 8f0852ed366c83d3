#pragma once

#include <cstdint>

namespace twk {

// Instruction types of a code-table half.
enum VcdiffInstruction : uint8_t { kVcdNoop = 0, kVcdAdd = 1, kVcdRun = 2, kVcdCopy = 3 };

// A VCDIFF code table: for each of the 256 opcodes two instruction halves of (type, size, mode).
// A size of 0 in a half that is not NOOP means the size follows in the instructions section. The
// layout is the table's 1536-byte string form itself (RFC 3284 section 7): six arrays of 256 bytes,
// first types, second types, first sizes, second sizes, first modes, second modes.
struct CodeTable {
  static constexpr int kStringSize = 1536;

  uint8_t type1[256];
  uint8_t type2[256];
  uint8_t size1[256];
  uint8_t size2[256];
  uint8_t mode1[256];
  uint8_t mode2[256];

  const uint8_t* Bytes() const { return type1; }
  static CodeTable FromBytes(const uint8_t* bytes);
};

static_assert(sizeof(CodeTable) == CodeTable::kStringSize);

// The default table of RFC 3284 section 5.6, built at compile time and shared read-only.
const CodeTable& DefaultCodeTable();

}  // namespace twk
