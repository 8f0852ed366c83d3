// The programs as they are shipped, read from their files as the system's loader and Explorer read
// them: the subsystem, the manifest and the version information in the resources, and, for a
// release build, no debugging information in the program but a link to the file beside it that
// holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fakes/TempDir.h"

namespace twk {
namespace {

// Assembles a little-endian value byte by byte, so the result depends neither on the host's byte
// order nor on alignment. The cast to uint8_t comes first because a plain char of 0x80 or more
// would be sign-extended and fill the upper bits. A read that would pass the end gives 0, so a
// truncated file shows up as zero fields.
uint32_t Read32(const std::string& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Read16(const std::string& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// One section header, reduced to the two ranges that matter: where the section lies once loaded,
// and where its bytes lie in the file. ProgramImage::Offset converts from the first to the second.
struct Section {
  std::string name;
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
};

// The headers of a 64-bit PE file, and its resources by type and name (numeric ids).
class ProgramImage {
 public:
  explicit ProgramImage(std::string bytes) : b_(std::move(bytes)) {
    // 0x40 bytes is the whole DOS header, so the field at 0x3C, which holds the position of the PE
    // header, can be read. Every early return here leaves valid_ false.
    if (b_.size() < 0x40 || b_.compare(0, 2, "MZ") != 0) return;
    const size_t pe = Read32(b_, 0x3C);
    // The length 4 is given explicitly because the signature contains zero bytes; built from the
    // bare literal, the string would end after "PE".
    if (b_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return;
    const size_t coff = pe + 4;
    // Offsets within the COFF header: section count at 2, symbol table position at 8, symbol count
    // at 12, size of the optional header at 16. The header is 20 bytes long.
    const uint16_t sections = Read16(b_, coff + 2);
    const uint32_t symbols = Read32(b_, coff + 8);
    const uint32_t symbolCount = Read32(b_, coff + 12);
    const uint16_t optionalSize = Read16(b_, coff + 16);
    const size_t optional = coff + 20;
    if (Read16(b_, optional) != 0x20B) return;  // PE32+
    subsystem_ = Read16(b_, optional + 68);
    // In a PE32+ optional header the data directories begin at 112 and take 8 bytes each.
    // Resources are number 2, hence offset 128.
    resourceRva_ = Read32(b_, optional + 112 + 2 * 8);
    // A symbol record takes 18 bytes, and the string table follows the last one directly.
    const size_t strings = symbols + symbolCount * 18;  // long section names live in the string table
    // The section headers, 40 bytes each, start after the optional header, whose length is taken
    // from the file rather than assumed.
    for (size_t i = 0, at = optional + optionalSize; i < sections; ++i, at += 40) {
      Section s;
      // A name that fills all 8 bytes has no terminator, so the length is bounded.
      s.name = std::string(b_.data() + at, strnlen(b_.data() + at, 8));
      // A name longer than 8 characters, such as ".gnu_debuglink", is stored as a slash and a
      // decimal offset into the string table: "/4" means the name 4 bytes into it.
      if (!s.name.empty() && s.name[0] == '/' && symbols != 0) {
        const size_t offset = strings + std::stoul(s.name.substr(1));
        s.name = std::string(b_.data() + offset, strnlen(b_.data() + offset, b_.size() - offset));
      }
      s.virtualSize = Read32(b_, at + 8);
      s.virtualAddress = Read32(b_, at + 12);
      s.rawSize = Read32(b_, at + 16);
      s.rawOffset = Read32(b_, at + 20);
      sections_.push_back(s);
    }
    valid_ = true;
  }

  bool Valid() const { return valid_; }
  uint16_t Subsystem() const { return subsystem_; }
  const std::vector<Section>& Sections() const { return sections_; }
  std::optional<std::string> SectionBytes(const std::string& name) const {
    for (const Section& s : sections_) {
      // The raw size is padded to the file's alignment and the virtual size is the real length, so
      // the smaller one drops the padding: 0x200 raw and 0x1C virtual give 0x1C bytes.
      if (s.name == name) return b_.substr(s.rawOffset, std::min(s.rawSize, s.virtualSize));
    }
    return std::nullopt;
  }

  // The data of the first language of resource (type, id).
  std::optional<std::string> Resource(uint32_t type, uint32_t id) const {
    // The resource tree has three levels: type, then id, then language. Each level yields the
    // offset of the next, and the last yields a data entry with the address at 0 and the size at
    // 4. That address is relative to the image, not to the tree, so it goes through Offset again.
    const std::optional<size_t> root = Offset(resourceRva_);
    if (!root) return std::nullopt;
    std::optional<size_t> names = Entry(*root, *root, type);
    std::optional<size_t> languages = names ? Entry(*root, *names, id) : std::nullopt;
    std::optional<size_t> data = languages ? Entry(*root, *languages, std::nullopt) : std::nullopt;
    if (!data) return std::nullopt;
    const std::optional<size_t> at = Offset(Read32(b_, *data));
    if (!at) return std::nullopt;
    return b_.substr(*at, Read32(b_, *data + 4));
  }

 private:
  // Turns an address relative to the image into a file offset. With a section at 0x5000 stored at
  // 0x1200, address 0x5010 becomes 0x1210; an address outside the sections' stored bytes gives
  // nothing.
  std::optional<size_t> Offset(uint32_t rva) const {
    for (const Section& s : sections_) {
      if (rva >= s.virtualAddress && rva < s.virtualAddress + s.rawSize) return s.rawOffset + (rva - s.virtualAddress);
    }
    return std::nullopt;
  }
  // The entry of a resource directory with the numeric id (the first entry without one), as the
  // file offset of what it points to.
  std::optional<size_t> Entry(size_t root, size_t directory, std::optional<uint32_t> id) const {
    // The directory header counts named entries at 12 and numeric ones at 14; the entries follow
    // at 16, named ones first. A named entry has its top bit set, so it does not match a small
    // numeric id.
    const size_t count = Read16(b_, directory + 12) + Read16(b_, directory + 14);
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = directory + 16 + i * 8;
      if (id && Read32(b_, entry) != *id) continue;
      const uint32_t target = Read32(b_, entry + 4);
      // The top bit only says that the target is another directory. The rest counts from the root
      // of the tree, whichever directory the entry is in.
      return root + (target & 0x7FFFFFFF);
    }
    return std::nullopt;
  }

  std::string b_;
  bool valid_ = false;
  uint16_t subsystem_ = 0;
  uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

constexpr uint32_t kVersionType = 16;
constexpr uint32_t kManifestType = 24;
constexpr uint16_t kGuiSubsystem = 2;
constexpr uint16_t kConsoleSubsystem = 3;

// Correct for ASCII only: each character becomes its byte and a zero byte, so "Hi" gives 48 00 69
// 00, the little-endian UTF-16 in which version resources keep their strings.
std::string Utf16(const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

TEST(ProgramImageTest, TheProgramsCarryTheirSubsystemManifestVersionAndNoDebuggingInformation) {
  struct Case {
    const char* path;
    uint16_t subsystem;
    const char* description;
  };
  const Case cases[] = {
      {TWK_UPDATER_PATH, kGuiSubsystem, "Tarnwick Updater"},
      {TWK_TOOL_PATH, kConsoleSubsystem, "Tarnwick patch and installation inspector"},
      {TWK_MKPATCH_PATH, kConsoleSubsystem, "Tarnwick patch publisher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ProgramImage image(test::ReadFileBytes(c.path));
    ASSERT_TRUE(image.Valid());
    EXPECT_EQ(image.Subsystem(), c.subsystem);

    const std::optional<std::string> manifest = image.Resource(kManifestType, 1);
    ASSERT_TRUE(manifest);
    for (const char* part : {"level=\"asInvoker\"", "PerMonitorV2", "<longPathAware", ">true</longPathAware>",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
      EXPECT_NE(manifest->find(part), std::string::npos) << part;
    }

    const std::optional<std::string> version = image.Resource(kVersionType, 1);
    ASSERT_TRUE(version);
    const size_t fixed = version->find("\xBD\x04\xEF\xFE");  // VS_FIXEDFILEINFO's signature
    ASSERT_NE(fixed, std::string::npos);
    const uint32_t high = Read32(*version, fixed + 8);
    const uint32_t low = Read32(*version, fixed + 12);
    EXPECT_EQ(std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) + "." +
                  std::to_string(low & 0xFFFF),
              TWK_PROGRAM_VERSION_QUAD);
    for (const std::string& text : {std::string("Tarnwick"), std::string("Quillmark"), std::string(c.description),
                                    std::string(TWK_PROGRAM_VERSION_QUAD)}) {
      EXPECT_NE(version->find(Utf16(text)), std::string::npos) << text;
    }

    if (TWK_RELEASE_BUILD) {
      // A result of 0 means that the name starts with ".debug". The check depends on the
      // constructor having resolved long names, as ".debug_line" would otherwise appear as a slash
      // and a number.
      for (const Section& section : image.Sections()) EXPECT_NE(section.name.rfind(".debug", 0), 0u) << section.name;
      const std::optional<std::string> link = image.SectionBytes(".gnu_debuglink");
      ASSERT_TRUE(link);
      // The section holds a zero-terminated file name followed by padding and a checksum; c_str()
      // cuts it at the first zero.
      const std::string named(link->c_str());
      const std::string program = std::string(c.path);
      // The link carries no folder: for "bin/tool.exe" the expected name is "tool.exe.debug".
      EXPECT_EQ(named, program.substr(program.find_last_of("/\\") + 1) + ".debug");
      // The file with the symbols is a PE image too, so the same reader lists its sections.
      // Finding line tables there shows that the information was moved and not just dropped.
      const ProgramImage symbols(test::ReadFileBytes(program + ".debug"));
      ASSERT_TRUE(symbols.Valid());
      bool lines = false;
      for (const Section& section : symbols.Sections()) lines = lines || section.name == ".debug_line";
      EXPECT_TRUE(lines);
    }
  }
}

}  // namespace
}  // namespace twk
