/*
 * Checks the lexicon loader and the shared language state built on it. An ExcelLexicon holds the
 * texts of one language column of a table, while InitializeLocalization, SelectLanguage and
 * GetText work on state that lives outside the test objects and that the fixture resets before and
 * after each test. Some tests use the program's own resources, the others small tables that
 * FixtureResources encodes in memory. Initialization has to come before the current language is
 * read, and it starts in English.
 */
#include "ui/Localization.h"

#include <gtest/gtest.h>

#include <map>

#include "base/Exception.h"
#include "base/Text.h"
#include "platform/EmbeddedResources.h"
#include "platform/Platform.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

// Resources given by the test, each text stored as the program stores its lexicon: UTF-16LE with
// a byte-order mark.
class FixtureResources final : public Resources {
 public:
  void Add(const std::string& name, const std::string& type, const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : Widen(utf8)) {
      // Low byte first, as in UTF-16LE: the letter A, 0x0041, becomes 41 00.
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    data_[{name, type}] = bytes;
  }
  std::optional<std::string_view> Find(const std::string& name, const std::string& type) const override {
    auto found = data_.find({name, type});
    if (found == data_.end()) return std::nullopt;
    // The view points into the string held by the map. Adding other entries leaves it valid, but
    // adding the same name and type again does not.
    return std::string_view(found->second);
  }

 private:
  std::map<std::pair<std::string, std::string>, std::string> data_;
};

class LocalizationTest : public ::testing::Test {
 protected:
  LocalizationTest() { ResetLocalizationForTesting(); }
  // Base destructors run last, so a derived fixture's resources_ is already gone when this reset
  // runs.
  ~LocalizationTest() override { ResetLocalizationForTesting(); }
};

const std::vector<std::string> kCodes = {"ENG_US", "FRE_FR", "GER_DE", "ITA_IT", "JPN_JP",
                                         "POL_PL", "RUS_RU", "SPA_ES", "ZH"};

TEST_F(LocalizationTest, ShippedTableHasEveryTextInNineLanguages) {
  std::vector<ExcelLexicon> lexicons(kCodes.size());
  for (size_t i = 0; i < kCodes.size(); ++i) {
    ASSERT_TRUE(lexicons[i].LoadFromResource(test::ProgramResources(), kCodes[i], "IDS_STRINGS", "CSV")) << kCodes[i];
    EXPECT_EQ(lexicons[i].Size(), 96u) << kCodes[i];
  }
  // Every key of the table's first column has a non-empty text in every language.
  const std::string table(*EmbeddedResources().Find("IDS_STRINGS", "CSV"));
  std::u16string units;
  // Starts at 2 to step over the byte-order mark, and the i + 1 test keeps the pair in range even
  // for an odd size.
  for (size_t i = 2; i + 1 < table.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(table[i]) | (static_cast<unsigned char>(table[i + 1]) << 8)));
  }
  size_t rows = 0;
  // Begins behind the header's line end. The body moves start, so the loop's increment only counts
  // rows.
  for (size_t start = units.find(u'\n') + 1; start < units.size(); ++rows) {
    size_t end = units.find(u'\n', start);
    const std::string key = Narrow(units.substr(start, units.find(u'\t', start) - start));
    for (size_t i = 0; i < kCodes.size(); ++i) {
      EXPECT_FALSE(lexicons[i].Find(key).empty()) << kCodes[i] << " " << key;
      // Two different gaps are told apart: an empty text means that the key is there without a
      // translation, the missing-key text that the key was not loaded.
      EXPECT_NE(lexicons[i].Find(key), MissingKeyText()) << kCodes[i] << " " << key;
    }
    start = end == std::u16string::npos ? units.size() : end + 1;
  }
  EXPECT_EQ(rows, 96u);
}

TEST_F(LocalizationTest, StartsInEnglishAndSwitchesByExactDisplayName) {
  EXPECT_THROW(GetCurrentLanguage(), Exception);
  // EXPECT_THROW checks the type alone, so a second call is needed to look at the message.
  try {
    GetCurrentLanguage();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No language set.");
  }
  InitializeLocalization(test::ProgramResources());
  EXPECT_EQ(GetCurrentLanguage().displayName, "English");
  EXPECT_EQ(GetCurrentLanguage().code, "ENG_US");
  EXPECT_EQ(GetWindowTitle(), u"Tarnwick\u2122 - Updater");
  EXPECT_EQ(GetText("INSTALLER_DIALOG_OK"), u"Ok");
  EXPECT_EQ(GetText("INSTALLER_NO_SUCH_KEY"), u"string_not_found_in_lexicon");

  // Names match exactly: other case, a trailing blank or a language code in place of the display
  // name leaves the current language as it was, without an error.
  for (const char* ignored : {"french", "German ", "", "FRE_FR", "Klingon"}) {
    SelectLanguage(ignored);
    EXPECT_EQ(GetCurrentLanguage().displayName, "English") << ignored;
  }
  SelectLanguage("French");
  EXPECT_EQ(GetCurrentLanguage().code, "FRE_FR");
  EXPECT_NE(GetText("INSTALLER_DIALOG_YES"), u"Yes");
  // The title is put together from two texts of the current language, so it changes with the
  // language.
  EXPECT_EQ(GetWindowTitle(), GetText("INSTALLER_GAME_NAME") + u" - " + GetText("INSTALLER_UPDATER_HEADER"));
  EXPECT_NE(GetWindowTitle(), u"Tarnwick\u2122 - Updater");

  // A second set-up changes nothing.
  InitializeLocalization(test::ProgramResources());
  EXPECT_EQ(GetCurrentLanguage().displayName, "French");
  // Sorted by display name, not in the table's column order, where Chinese comes last.
  EXPECT_EQ(GetLanguageNames(), (std::vector<std::string>{"Chinese", "English", "French", "German", "Italian",
                                                          "Japanese", "Polish", "Russian", "Spanish"}));
}

TEST_F(LocalizationTest, FontCandidateLists) {
  InitializeLocalization(test::ProgramResources());
  struct Expected {
    const char* face;
    int dialogHeight;
    int mainHeight;
  };
  // The Windows faces, then Debian's faces for Japanese, Chinese and Cyrillic text.
  const Expected expected[] = {{"Meiryo", 15, 20},      {"Arial Unicode MS", 15, 18}, {"MS Gothic", 12, 14},
                               {"MS PGothic", 12, 14},  {"MS UI Gothic", 12, 14},     {"VL Gothic", 15, 17},
                               {"WenQuanYi Micro Hei", 17, 20}, {"DejaVu Sans", 15, 17}};
  ASSERT_EQ(GetDialogFontCandidates().size(), std::size(expected));
  ASSERT_EQ(GetMainWindowFontCandidates().size(), std::size(expected));
  // The order is checked too, since entry i is compared with entry i. Weight depends on the list
  // alone: 400 for dialogs, 700 for the main window.
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(GetDialogFontCandidates()[i].faceName, expected[i].face);
    EXPECT_EQ(GetDialogFontCandidates()[i].height, expected[i].dialogHeight);
    EXPECT_EQ(GetDialogFontCandidates()[i].weight, 400);
    EXPECT_EQ(GetMainWindowFontCandidates()[i].faceName, expected[i].face);
    EXPECT_EQ(GetMainWindowFontCandidates()[i].height, expected[i].mainHeight);
    EXPECT_EQ(GetMainWindowFontCandidates()[i].weight, 700);
  }
}

class FixtureTableTest : public LocalizationTest {
 protected:
  FixtureResources resources_;
};

TEST_F(FixtureTableTest, CellsRowsAndMarkers) {
  // ENG_US stands twice in the header: only the second may match, or INSTALLER_A would return its
  // own key. The rows mix CR LF and LF, and the blank line counts as no row.
  resources_.Add("IDS_STRINGS", "CSV",
                 "ENG_US\tENG_US\tFRE_FR\r\n"
                 "\n"
                 "INSTALLER_A\tone{LINEBREAK}two{LINEBREAK}three\tun\r\n"
                 "  INSTALLER_B\t   lead  \ttrail  \r\n"
                 "INSTALLER_SHORT\tonly english\n"
                 "INSTALLER_EMPTY\t\t\n"
                 "INSTALLER_A\tagain\tencore\n"
                 "INSTALLER_LAST\tno line end\tsans fin");
  ExcelLexicon english;
  ASSERT_TRUE(english.LoadFromResource(&resources_, "eng_us", "IDS_STRINGS", "CSV"));  // codes ignore case
  EXPECT_EQ(english.Find("INSTALLER_A"), u"again");                         // a later row replaces
  EXPECT_EQ(english.Find("INSTALLER_B"), u"lead  ");                        // leading blanks dropped
  EXPECT_EQ(english.Find("INSTALLER_LAST"), u"no line end");
  EXPECT_EQ(english.Find("installer_b"), MissingKeyText());                 // keys are exact

  ExcelLexicon french;
  ASSERT_TRUE(french.LoadFromResource(&resources_, "FRE_FR", "IDS_STRINGS", "CSV"));
  // The CR of the line end is removed, but the blanks before it stay.
  EXPECT_EQ(french.Find("INSTALLER_B"), u"trail  ");
  EXPECT_EQ(french.Find("INSTALLER_SHORT"), u"");
  EXPECT_EQ(french.Find("INSTALLER_LAST"), u"sans fin");
  // Six rows carry a key, but INSTALLER_A occurs twice, which leaves five. INSTALLER_SHORT counts
  // although its row has no French cell.
  EXPECT_EQ(french.Size(), 5u);

  // Each marker becomes a line feed, also one at the very end of a text.
  resources_.Add("MARKERS", "CSV", " \tENG_US\nINSTALLER_M\tone{LINEBREAK}two{LINEBREAK}\n");
  ASSERT_TRUE(english.LoadFromResource(&resources_, "ENG_US", "MARKERS", "CSV"));
  EXPECT_EQ(english.Find("INSTALLER_M"), u"one\ntwo\n");
}

TEST_F(FixtureTableTest, LoadFailuresLeaveTheLexiconEmpty) {
  resources_.Add("IDS_STRINGS", "CSV", "KEY\tENG_US\nINSTALLER_A\ta\n");
  resources_.Add("EMPTY", "CSV", "");
  resources_.Add("BLANK_LINES", "CSV", "\n\n\n");
  struct Case {
    const char* code;
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"GER_DE", "IDS_STRINGS", "CSV"},    // code not in the header
      {"KEY", "IDS_STRINGS", "CSV"},       // the key column never matches
      {"ENG_US", "IDS_STRINGS", "RCDATA"}, // no such resource
      {"ENG_US", "EMPTY", "CSV"},
      {"ENG_US", "BLANK_LINES", "CSV"},
  };
  for (const Case& c : cases) {
    ExcelLexicon lexicon;
    // Each case starts from a filled lexicon, so an empty one afterwards shows that a failed load
    // clears the old texts and does not keep them.
    ASSERT_TRUE(lexicon.LoadFromResource(&resources_, "ENG_US", "IDS_STRINGS", "CSV"));
    EXPECT_FALSE(lexicon.LoadFromResource(&resources_, c.code, c.name, c.type)) << c.code << " " << c.name;
    EXPECT_EQ(lexicon.Size(), 0u);
    EXPECT_EQ(lexicon.Find("INSTALLER_A"), MissingKeyText());
  }
}

TEST_F(FixtureTableTest, EmptyTextsFallBackToEnglishButMissingKeysDoNot) {
  // The German text is present in the first row, empty in the second and missing with its whole
  // cell in the third; the last two are treated alike.
  resources_.Add("IDS_STRINGS", "CSV",
                 " \tENG_US\tGER_DE\n"
                 "INSTALLER_BOTH\tEnglish\tDeutsch\n"
                 "INSTALLER_GERMAN_EMPTY\tEnglish only\t\n"
                 "INSTALLER_SHORT_ROW\tEnglish short\n");
  InitializeLocalization(&resources_);
  SelectLanguage("German");
  EXPECT_EQ(GetText("INSTALLER_BOTH"), u"Deutsch");
  EXPECT_EQ(GetText("INSTALLER_GERMAN_EMPTY"), u"English only");
  EXPECT_EQ(GetText("INSTALLER_SHORT_ROW"), u"English short");
  EXPECT_EQ(GetText("INSTALLER_NOWHERE"), MissingKeyText());

  // A language whose column is missing loads nothing: every text is the missing-key text.
  SelectLanguage("Polish");
  // The switch takes effect even though the table has no Polish column. The English fallback does
  // not step in, since it serves empty texts of keys that were loaded.
  EXPECT_EQ(GetCurrentLanguage().displayName, "Polish");
  EXPECT_EQ(GetText("INSTALLER_BOTH"), MissingKeyText());
}

}  // namespace
}  // namespace twk
