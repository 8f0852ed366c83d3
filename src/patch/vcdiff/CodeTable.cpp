#include "patch/vcdiff/CodeTable.h"

#include <cstring>

namespace twk {
namespace {

constexpr CodeTable BuildDefaultCodeTable() {
  CodeTable t{};
  int i = 0;
  auto set = [&t, &i](uint8_t type1, uint8_t size1, uint8_t mode1, uint8_t type2, uint8_t size2, uint8_t mode2) {
    t.type1[i] = type1;
    t.size1[i] = size1;
    t.mode1[i] = mode1;
    t.type2[i] = type2;
    t.size2[i] = size2;
    t.mode2[i] = mode2;
    ++i;
  };
  // RUN with an explicit size, then ADD with an explicit size and ADD of 1 to 17 bytes.
  set(kVcdRun, 0, 0, kVcdNoop, 0, 0);
  for (int size = 0; size <= 17; ++size) set(kVcdAdd, static_cast<uint8_t>(size), 0, kVcdNoop, 0, 0);
  // COPY in each of the 9 modes, with an explicit size and with sizes 4 to 18.
  for (int mode = 0; mode <= 8; ++mode) {
    set(kVcdCopy, 0, static_cast<uint8_t>(mode), kVcdNoop, 0, 0);
    for (int size = 4; size <= 18; ++size) set(kVcdCopy, static_cast<uint8_t>(size), static_cast<uint8_t>(mode), kVcdNoop, 0, 0);
  }
  // ADD of 1 to 4 bytes followed by a COPY: sizes 4 to 6 in modes 0 to 5, size 4 in modes 6 to 8.
  for (int mode = 0; mode <= 5; ++mode)
    for (int add = 1; add <= 4; ++add)
      for (int copy = 4; copy <= 6; ++copy)
        set(kVcdAdd, static_cast<uint8_t>(add), 0, kVcdCopy, static_cast<uint8_t>(copy), static_cast<uint8_t>(mode));
  for (int mode = 6; mode <= 8; ++mode)
    for (int add = 1; add <= 4; ++add) set(kVcdAdd, static_cast<uint8_t>(add), 0, kVcdCopy, 4, static_cast<uint8_t>(mode));
  // COPY of 4 bytes in each mode followed by ADD of 1 byte.
  for (int mode = 0; mode <= 8; ++mode) set(kVcdCopy, 4, static_cast<uint8_t>(mode), kVcdAdd, 1, 0);
  return t;
}

constexpr CodeTable kDefaultCodeTable = BuildDefaultCodeTable();

}  // namespace

CodeTable CodeTable::FromBytes(const uint8_t* bytes) {
  CodeTable t;
  std::memcpy(&t, bytes, kStringSize);
  return t;
}

const CodeTable& DefaultCodeTable() { return kDefaultCodeTable; }

}  // namespace twk
