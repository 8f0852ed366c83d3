#include "data/RegFile.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

constexpr const char* kKey = "HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick";

// As regedit exports it (CRLF), with what the updater never reads: comments, binary data over
// several lines, a default value, a second section of the same key.
const char kExported[] =
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; exported for support\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\r\n"
    "@=\"default\"\r\n"
    "\"Install Dir\"=\"C:\\\\Games\\\\Tarnwick\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Count\"=dword:0000000a\r\n"
    "\"Blob\"=hex:01,02,03,\\\r\n"
    "  04,05\r\n"
    "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
    "\"Language\"=\"French\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\r\n"
    "\"Language\"=\"German\"\r\n";

TEST(RegFileTest, ReadsWhatRegeditExports) {
  RegFile file;
  ASSERT_TRUE(file.Parse(kExported));
  struct Case {
    const char* key;
    const char* name;
    const char* value;  // nullptr: not a readable string
  };
  const Case cases[] = {
      {kKey, "Install Dir", "C:\\Games\\Tarnwick"},
      {"hkey_current_user\\software\\QUILLMARK\\tarnwick", "install dir", "C:\\Games\\Tarnwick"},
      {kKey, "Quote", "say \"hi\""},
      {kKey, "", "default"},
      {kKey, "Lines", "a\nb"},
      {kKey, "Language", "German"},
      {"HKEY_CURRENT_USER\\SOFTWARE\\Other", "Language", "French"},
      {kKey, "Count", nullptr},
      {kKey, "Blob", nullptr},
      {kKey, "Missing", nullptr},
      {"HKEY_CURRENT_USER\\SOFTWARE\\Quillmark", "Install Dir", nullptr},
  };
  for (const Case& c : cases) {
    std::string value = "unset";
    EXPECT_EQ(file.ReadString(c.key, c.name, &value), c.value != nullptr) << c.name;
    EXPECT_EQ(value, c.value != nullptr ? c.value : "unset") << c.name;
  }
  uint32_t count = 0;
  EXPECT_TRUE(file.ReadDword(kKey, "Count", &count));
  EXPECT_EQ(count, 10u);
  EXPECT_FALSE(file.ReadDword(kKey, "Install Dir", &count));
}

TEST(RegFileTest, DwordForms) {
  struct Case {
    const char* data;
    bool valid;
    uint32_t value;
  };
  const Case cases[] = {
      {"dword:0000000a", true, 10}, {"DWORD:FFFFFFFF", true, 0xFFFFFFFF}, {"dword:1", true, 1},
      {"dword:", false, 0},         {"dword:123456789", false, 0},        {"dword:0000000g", false, 0},
      {"\"10\"", false, 0},         {"hex(4):0a,00,00,00", false, 0},
  };
  for (const Case& c : cases) {
    RegFile file;
    ASSERT_TRUE(file.Parse(std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=") + c.data + "\n"));
    uint32_t value = 0;
    EXPECT_EQ(file.ReadDword("HKEY_LOCAL_MACHINE\\K", "V", &value), c.valid) << c.data;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.data;
    }
  }
}

TEST(RegFileTest, RefusesTextWithoutAHeader) {
  for (const char* text : {"", "\n\n", "[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\"\n", "Windows Registry Editor Version 4.00\n",
                           "\xFF\xFE" "W\0i\0"}) {
    RegFile file;
    EXPECT_FALSE(file.Parse(text)) << text;
  }
  RegFile file;
  EXPECT_TRUE(file.Parse("  REGEDIT4  \n"));
}

TEST(RegFileTest, WritingChangesOneValueAndKeepsEveryOtherLine) {
  RegFile file;
  ASSERT_TRUE(file.Parse(kExported));
  file.WriteString(kKey, "language", "Polish");  // replaces the value that is read
  file.WriteString(kKey, "New", "v");
  file.WriteString("HKEY_CURRENT_USER\\SOFTWARE\\Added", "Install Dir", "/games/tarnwick");
  const std::string text = file.Serialize();

  for (const char* kept : {"Windows Registry Editor Version 5.00\r\n", "; exported for support\r\n",
                           "\"Blob\"=hex:01,02,03,\\\r\n  04,05\r\n", "\"Count\"=dword:0000000a\r\n",
                           "@=\"default\"\r\n", "\"Quote\"=\"say \\\"hi\\\"\"\r\n",
                           "\"Language\"=\"French\"\r\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  RegFile again;
  ASSERT_TRUE(again.Parse(text));
  std::string value;
  EXPECT_TRUE(again.ReadString(kKey, "Language", &value));
  EXPECT_EQ(value, "Polish");
  EXPECT_TRUE(again.ReadString(kKey, "New", &value));
  EXPECT_EQ(value, "v");
  EXPECT_TRUE(again.ReadString("HKEY_CURRENT_USER\\SOFTWARE\\Added", "Install Dir", &value));
  EXPECT_EQ(value, "/games/tarnwick");
  EXPECT_EQ(again.Serialize(), text);
}

TEST(RegFileTest, AnyStringSurvivesARoundTrip) {
  const std::string values[] = {"", "plain", "back\\slash\\", "\"quoted\"", "two\r\nlines\n", "Tarnwick\xE2\x84\xA2",
                                "  blanks  ", "=[]@;"};
  RegFile file;
  for (size_t i = 0; i < std::size(values); ++i) file.WriteString("HKEY_USERS\\S\\K", "v" + std::to_string(i), values[i]);
  RegFile again;
  ASSERT_TRUE(again.Parse(file.Serialize()));
  for (size_t i = 0; i < std::size(values); ++i) {
    std::string value = "unset";
    EXPECT_TRUE(again.ReadString("HKEY_USERS\\S\\K", "v" + std::to_string(i), &value));
    EXPECT_EQ(value, values[i]);
  }
}

}  // namespace
}  // namespace twk
