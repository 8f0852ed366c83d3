#include "platform/FontFileFamily.h"

#include <gtest/gtest.h>

#include "fakes/TempDir.h"

namespace twk {
namespace {

std::string EmbeddedFace() { return test::ReadFileBytes(std::string(TWK_SOURCE_DIR) + "/resources/fonts/DejaVuSans-Bold.ttf"); }

uint32_t U32At(const std::string& data, size_t at) {
  return (uint32_t{static_cast<unsigned char>(data[at])} << 24) | (uint32_t{static_cast<unsigned char>(data[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(data[at + 2])} << 8) | static_cast<unsigned char>(data[at + 3]);
}

// Where the file's directory says its naming table starts.
size_t NameTableOffset(const std::string& data) {
  const size_t tables = (static_cast<unsigned char>(data[4]) << 8) | static_cast<unsigned char>(data[5]);
  for (size_t i = 0; i < tables; ++i) {
    if (data.compare(12 + i * 16, 4, "name") == 0) return U32At(data, 12 + i * 16 + 8);
  }
  return 0;
}

TEST(FontFileFamilyTest, TheEmbeddedFaceNamesItsFamily) {
  // The family, not the full name of the bold face ("DejaVu Sans Bold"): the system's font mapper
  // opens the face by its family and weight.
  EXPECT_EQ(FontFileFamily(EmbeddedFace()), u"DejaVu Sans");
}

TEST(FontFileFamilyTest, DamagedFilesNameNothing) {
  const std::string face = EmbeddedFace();
  const size_t names = NameTableOffset(face);
  ASSERT_GT(names, 0u);
  struct Case {
    const char* what;
    std::string data;
  };
  std::string badVersion = face;
  badVersion[0] = 'X';
  // The directory's offset of the naming table points past the end of the file.
  std::string tableOutside = face;
  const size_t tables = (static_cast<unsigned char>(face[4]) << 8) | static_cast<unsigned char>(face[5]);
  for (size_t i = 0; i < tables; ++i) {
    if (face.compare(12 + i * 16, 4, "name") == 0) {
      for (int b = 0; b < 4; ++b) tableOutside[12 + i * 16 + 8 + b] = '\xFF';
    }
  }
  const size_t records = (static_cast<unsigned char>(face[names + 2]) << 8) | static_cast<unsigned char>(face[names + 3]);
  std::string manyRecords = face;
  manyRecords[names + 2] = '\xFF';
  manyRecords[names + 3] = '\xFF';
  const Case cases[] = {
      {"empty", std::string()},
      {"only the version", face.substr(0, 4)},
      {"cut inside the directory", face.substr(0, 20)},
      {"cut before the naming table", face.substr(0, names)},
      {"cut inside the name records", face.substr(0, names + 20)},
      {"not a font", badVersion},
      {"naming table outside the file", tableOutside},
      {"cut after the name records, before their strings", face.substr(0, names + 6 + records * 12)},
  };
  for (const Case& c : cases) EXPECT_EQ(FontFileFamily(c.data), u"") << c.what;
  // A count of records beyond the table reads what is there and stops at the end of the data.
  (void)FontFileFamily(manyRecords);
}

}  // namespace
}  // namespace twk
