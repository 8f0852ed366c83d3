/*
 * Walks a font's table directory to its naming table, then scans the name records once and keeps
 * the family name of the highest-ranked platform. Reader yields nothing for a field that would
 * cross the end of the data. A damaged directory therefore gives an empty result, while a cut-off
 * record list gives the best name found before the cut.
 */
#include "platform/FontFileFamily.h"

#include <cstdint>
#include <optional>

namespace twk {
namespace {

// Big-endian fields at an offset, refused when they reach past the data.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Subtracts instead of adding, since offset + length could wrap around. With 10 bytes of data,
  // offset 8 and length 2 pass, offset 9 and length 2 do not.
  bool Has(size_t offset, size_t length) const { return offset <= data_.size() && length <= data_.size() - offset; }
  std::optional<uint32_t> U16(size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return (Byte(offset) << 8) | Byte(offset + 1);
  }
  std::optional<uint32_t> U32(size_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return (Byte(offset) << 24) | (Byte(offset + 1) << 16) | (Byte(offset + 2) << 8) | Byte(offset + 3);
  }
  // Does no check itself; call it only for offsets that Has has accepted.
  uint32_t Byte(size_t offset) const { return static_cast<unsigned char>(data_[offset]); }

 private:
  std::string_view data_;
};

// Packs four characters in the order U32 reads them, so "name" becomes 0x6E616D65.
constexpr uint32_t Tag(const char (&name)[5]) {
  return (uint32_t{static_cast<unsigned char>(name[0])} << 24) | (uint32_t{static_cast<unsigned char>(name[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(name[2])} << 8) | uint32_t{static_cast<unsigned char>(name[3])};
}

constexpr uint32_t kFamilyNameId = 1;
constexpr uint32_t kWindowsPlatform = 3;
constexpr uint32_t kMacintoshPlatform = 1;
constexpr uint32_t kUnitedStatesEnglish = 0x409;

// Where the naming table starts, or nothing.
std::optional<size_t> NamingTable(const Reader& in) {
  const std::optional<uint32_t> version = in.U32(0);
  if (!version || (*version != 0x00010000 && *version != Tag("OTTO") && *version != Tag("true"))) return std::nullopt;
  const std::optional<uint32_t> tables = in.U16(4);
  if (!tables) return std::nullopt;
  for (uint32_t i = 0; i < *tables; ++i) {
    // Directory records of 16 bytes follow a 12-byte header, with the tag first and the table's
    // offset 8 bytes in. Record 2 starts at 12 + 2 * 16 = 44, its offset field at 52.
    const size_t record = 12 + size_t{i} * 16;
    const std::optional<uint32_t> tag = in.U32(record);
    const std::optional<uint32_t> offset = in.U32(record + 8);
    if (!tag || !offset) return std::nullopt;
    if (*tag == Tag("name")) return *offset;
  }
  return std::nullopt;
}

}  // namespace

std::u16string FontFileFamily(std::string_view file) {
  const Reader in(file);
  const std::optional<size_t> table = NamingTable(in);
  if (!table) return std::u16string();
  const std::optional<uint32_t> count = in.U16(*table + 2);
  const std::optional<uint32_t> strings = in.U16(*table + 4);
  if (!count || !strings) return std::u16string();

  // The best record so far: 3 for Windows in US English, 2 for Windows, 1 for Macintosh.
  int best = 0;
  std::u16string name;
  for (uint32_t i = 0; i < *count; ++i) {
    const size_t record = *table + 6 + size_t{i} * 12;
    const std::optional<uint32_t> platform = in.U16(record);
    const std::optional<uint32_t> language = in.U16(record + 4);
    const std::optional<uint32_t> id = in.U16(record + 6);
    const std::optional<uint32_t> length = in.U16(record + 8);
    const std::optional<uint32_t> offset = in.U16(record + 10);
    if (!platform || !language || !id || !length || !offset) break;
    if (*id != kFamilyNameId) continue;
    int rank = 0;
    if (*platform == kWindowsPlatform) rank = *language == kUnitedStatesEnglish ? 3 : 2;
    else if (*platform == kMacintoshPlatform) rank = 1;
    // On a tie the earlier record stays, and rank 0 (another platform) never gets past the initial
    // best of 0.
    if (rank <= best) continue;
    // String offsets count from the storage area, which counts from the table: 300 + 78 + 20 =
    // 398.
    const size_t at = *table + *strings + *offset;
    if (!in.Has(at, *length)) continue;
    std::u16string text;
    if (*platform == kWindowsPlatform) {
      // Two bytes make one UTF-16 unit; an odd last byte is left out, so length 5 gives two units.
      for (size_t c = 0; c + 1 < *length; c += 2) text.push_back(static_cast<char16_t>(*in.U16(at + c)));
    } else {
      // Macintosh names are in Mac Roman; its ASCII half is all a family name needs here.
      for (size_t c = 0; c < *length; ++c) {
        const uint32_t byte = in.Byte(at + c);
        text.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : u'?');
      }
    }
    // The rank rises only once text is in hand, so an empty record cannot displace a usable name
    // of lower rank.
    if (text.empty()) continue;
    best = rank;
    name = std::move(text);
  }
  return name;
}

}  // namespace twk
