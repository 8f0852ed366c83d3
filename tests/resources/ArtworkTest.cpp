// The window's pictures and font as the program carries them: names, types, sizes and the
// see-through corners that shape the window.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/EmbeddedResources.h"

namespace twk {
namespace {

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
         (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

struct PngInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int colourType = -1;
};

PngInfo ReadPngHeader(std::string_view png) {
  PngInfo info;
  if (png.size() < 33 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return info;
  if (png.substr(12, 4) != "IHDR") return info;
  info.width = BigEndian32(png, 16);
  info.height = BigEndian32(png, 20);
  info.colourType = uint8_t(png[25]);
  return info;
}

// Decodes an 8-bit RGBA PNG written without filters other than "none" per row (what the generator
// writes) and returns the pixel at (x, y) as 0xRRGGBBAA.
uint32_t PixelAt(std::string_view png, const PngInfo& info, uint32_t x, uint32_t y) {
  std::string compressed;
  for (size_t at = 8; at + 8 <= png.size();) {
    uint32_t length = BigEndian32(png, at);
    std::string_view tag = png.substr(at + 4, 4);
    if (tag == "IDAT") compressed.append(png.substr(at + 8, length));
    at += 12 + length;
  }
  std::string raw(size_t(info.height) * (info.width * 4 + 1), '\0');
  uLongf rawSize = raw.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                       reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
            Z_OK);
  size_t row = size_t(y) * (info.width * 4 + 1);
  EXPECT_EQ(raw[row], 0) << "row filter";
  std::string_view p(raw.data() + row + 1 + x * 4, 4);
  return BigEndian32(p, 0);
}

TEST(ArtworkTest, ImagesHaveTheSizesTheLayoutExpects) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
  };
  const Case cases[] = {{"IDR_BACKGROUND", 532, 481},
                        {"IDR_PROGRESSUNIT", 2, 23},
                        {"IDR_BEGINPROGRESSUNIT", 2, 23},
                        {"IDR_ENDPROGRESSUNIT", 5, 23}};
  EmbeddedResources resources;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto png = resources.Find(c.name, "PNG");
    ASSERT_TRUE(png.has_value());
    PngInfo info = ReadPngHeader(*png);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.colourType, 6) << "RGBA";
  }
  auto icon = resources.Find("109", "ICON");
  ASSERT_TRUE(icon.has_value());
  EXPECT_GT(ReadPngHeader(*icon).width, 0u);
}

TEST(ArtworkTest, BackgroundCornersCarryTheColourKeyAndTheButtonsDoNot) {
  EmbeddedResources resources;
  auto png = resources.Find("IDR_BACKGROUND", "PNG");
  ASSERT_TRUE(png.has_value());
  PngInfo info = ReadPngHeader(*png);
  const uint32_t key = 0xEC008CFF;
  // The rounded corners are see-through just inside the one-pixel cut.
  EXPECT_EQ(PixelAt(*png, info, 1, 1), key);
  EXPECT_EQ(PixelAt(*png, info, 530, 1), key);
  EXPECT_EQ(PixelAt(*png, info, 1, 479), key);
  EXPECT_EQ(PixelAt(*png, info, 530, 479), key);
  // Everything the user clicks on or reads is solid.
  for (auto [x, y] : {std::pair{515u, 15u}, {435u, 443u}, {100u, 443u}, {11u, 10u}, {266u, 240u}}) {
    EXPECT_NE(PixelAt(*png, info, x, y), key) << x << "," << y;
    EXPECT_EQ(PixelAt(*png, info, x, y) & 0xFF, 0xFFu) << x << "," << y;
  }
}

TEST(ArtworkTest, MainWindowFontIsATrueTypeFile) {
  EmbeddedResources resources;
  auto font = resources.Find("#110", "RCDATA");
  ASSERT_TRUE(font.has_value());
  ASSERT_GE(font->size(), 4u);
  EXPECT_EQ(font->substr(0, 4), std::string_view("\0\1\0\0", 4));
}

}  // namespace
}  // namespace twk
