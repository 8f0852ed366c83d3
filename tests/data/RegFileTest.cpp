/*
 * RegFile parses the text of a .reg file, answers lookups and changes single values, and Serialize
 * gives the text back. The tests hold it to two promises: what it does not understand survives
 * untouched, and a write alters no bytes beyond those of its own value. Most follow the same path,
 * Parse, then WriteString, then Serialize, and often parse the result again to see that it reads
 * the same. Text that could break the line structure or the encoding is refused before anything
 * changes.
 */
#include "data/RegFile.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

// Keys carry the full root name here, as in the section lines of the file.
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
  // Language stands in the second section of the same key, so lookup must search all sections that
  // match. Lines counts as a string although it is stored as hex(1), whereas the plain hex of Blob
  // and the dword Count do not. A parent key with no section of its own has no values.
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
    // The preset text shows that a failed read leaves the caller's variable alone.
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
  // One to eight hexadecimal digits are accepted after the prefix, in either case: 0000000a is 10
  // and a single 1 is 1. No digits, nine digits or a stray g make the value unreadable as a
  // number, as does another type.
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
  // The entries are C strings, so the last one ends at its first zero byte and Parse is given just
  // the two mark bytes and W.
  for (const char* text : {"", "\n\n", "[HKEY_CURRENT_USER\\X]\n\"a\"=\"b\"\n", "Windows Registry Editor Version 4.00\n",
                           "\xFF\xFE" "W\0i\0"}) {
    RegFile file;
    EXPECT_FALSE(file.Parse(text)) << text;
  }
  RegFile file;
  // Blanks around the header line are tolerated.
  EXPECT_TRUE(file.Parse("  REGEDIT4  \n"));
}

TEST(RegFileTest, WritingChangesOneValueAndKeepsEveryOtherLine) {
  RegFile file;
  ASSERT_TRUE(file.Parse(kExported));
  // The name is matched without regard to case, so this changes the existing Language line in the
  // second section instead of adding another.
  file.WriteString(kKey, "language", "Polish");  // replaces the value that is read
  file.WriteString(kKey, "New", "v");
  file.WriteString("HKEY_CURRENT_USER\\SOFTWARE\\Added", "Install Dir", "/games/tarnwick");
  const std::string text = file.Serialize();

  // The line ends are part of the searched text, so a switch from CRLF to LF would be noticed as
  // well.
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
  // Parsing and serializing with no write in between must not alter the text.
  EXPECT_EQ(again.Serialize(), text);
}

// A hand-edited file: no mark, LF ends with one CRLF line, a line ending in CR CR, spacing around
// "=", blank lines inside a section, and no end on the last line.
TEST(RegFileTest, ARewriteChangesOnlyTheBytesOfTheValueWritten) {
  const std::string before =
      "REGEDIT4\n"
      "\n"
      "[HKEY_CURRENT_USER\\K]\n"
      "  \"Install Dir\" = \"/old\"   \n"
      "; note\r\r\n"
      "\"Other\"=\"x\"\r\n"
      "\n"
      "\n"
      "[HKEY_CURRENT_USER\\L]\n"
      "\"Last\"=\"y\"";
  struct Case {
    const char* key;
    const char* name;
    const char* value;
    std::string after;
  };
  // Replacing a value keeps the indent, the spacing around "=" and the line end, but drops the
  // blanks after the old value. A new value goes after the last line of its section that is not
  // blank, ahead of the empty lines. Where the last line has no end, one is added first, and a new
  // section is set off by a blank line.
  const Case cases[] = {
      {"HKEY_CURRENT_USER\\K", "install dir", "/new",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n  \"Install Dir\" = \"/new\"\n; note\r\r\n\"Other\"=\"x\"\r\n\n\n"
       "[HKEY_CURRENT_USER\\L]\n\"Last\"=\"y\""},
      {"HKEY_CURRENT_USER\\K", "Added", "a",
       "REGEDIT4\n\n[HKEY_CURRENT_USER\\K]\n  \"Install Dir\" = \"/old\"   \n; note\r\r\n\"Other\"=\"x\"\r\n"
       "\"Added\"=\"a\"\n\n\n[HKEY_CURRENT_USER\\L]\n\"Last\"=\"y\""},
      {"HKEY_CURRENT_USER\\L", "Added", "a", before + "\n\"Added\"=\"a\"\n"},
      {"HKEY_CURRENT_USER\\M", "Added", "a", before + "\n\n[HKEY_CURRENT_USER\\M]\n\"Added\"=\"a\"\n"},
  };
  for (const Case& c : cases) {
    RegFile file;
    ASSERT_TRUE(file.Parse(before));
    EXPECT_EQ(file.Serialize(), before);
    ASSERT_TRUE(file.WriteString(c.key, c.name, c.value));
    const std::string after = file.Serialize();
    EXPECT_EQ(after, c.after) << c.key << " " << c.name;
    // Rewriting what was written changes nothing more, however often it is done.
    std::string text = after;
    // Repeating the write would expose text that grows a little each time, such as an extra blank
    // line or line end.
    for (int round = 0; round < 3; ++round) {
      RegFile again;
      ASSERT_TRUE(again.Parse(text));
      ASSERT_TRUE(again.WriteString(c.key, c.name, c.value));
      text = again.Serialize();
    }
    EXPECT_EQ(text, after);
  }
  RegFile exported;
  ASSERT_TRUE(exported.Parse(kExported));
  // The byte order mark and the CRLF line ends come back too.
  EXPECT_EQ(exported.Serialize(), kExported);
}

// Text that would start another line of the file, or that UTF-8 cannot hold, is refused whole.
TEST(RegFileTest, RefusesLineBreaksInNamesAndTextThatIsNotUtf8) {
  struct Case {
    std::string key;
    std::string name;
    std::string value;
    const char* reason;
  };
  const std::string k = "HKEY_CURRENT_USER\\K";
  // Line breaks are refused in keys and names, which are written as they are: the first key would
  // otherwise open a section under another root. C0 AF is an overlong form and ED A0 80 a
  // surrogate, and neither is valid UTF-8.
  const Case cases[] = {
      {k + "]\n[HKEY_LOCAL_MACHINE\\Run", "n", "v", "the key holds a line break"},
      {k, "Install Dir\"=\"/evil\"\n\"x", "v", "the value name holds a line break"},
      {k, "a\rb", "v", "the value name holds a line break"},
      {k, "n", "one\nline \xFF two", "the value is not UTF-8 text"},
      {k, "n", "single \xC0\xAF", "the value is not UTF-8 text"},
      {k, "n\xE9", "v", "the value name is not UTF-8 text"},
      {k + "\xED\xA0\x80", "n", "v", "the key is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    // RefusalOf gives the reason without needing a file, and WriteString must refuse the same
    // input and leave the text as it was.
    EXPECT_EQ(RegFile::RefusalOf(c.key, c.name, c.value), c.reason) << c.reason;
    RegFile file;
    ASSERT_TRUE(file.Parse(kExported));
    EXPECT_FALSE(file.WriteString(c.key, c.name, c.value)) << c.reason;
    EXPECT_EQ(file.Serialize(), kExported) << c.reason;
  }
  // An empty reason means the text is accepted; line breaks are allowed in a value, unlike in a
  // key or name.
  EXPECT_EQ(RegFile::RefusalOf(k, "Name \xE2\x84\xA2", "two\r\nlines \xF0\x9F\x8E\xAE"), "");
}

TEST(RegFileTest, AnyStringSurvivesARoundTrip) {
  const std::string values[] = {"", "plain", "back\\slash\\", "\"quoted\"", "two\r\nlines\n", "Tarnwick\xE2\x84\xA2",
                                "  blanks  ", "=[]@;"};
  RegFile file;
  // This file was never parsed, yet its text must include a header, or the Parse below would
  // refuse it.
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
