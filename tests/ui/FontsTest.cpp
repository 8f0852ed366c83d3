// The replacement faces for Japanese, chosen from the candidate lists against the installed
// families of a fake catalog; the embedded face for every other language.
#include "ui/Fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Log.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "log/LogFile.h"
#include "platform/Platform.h"
#include "ui/Localization.h"

namespace twk {
namespace {

// Installed families as given; a request resolves when its lower-case face name is creatable,
// or, without a face name, to the catalog's own choice when there is one.
class FakeFontCatalog final : public FontCatalog {
 public:
  std::map<std::string, std::vector<std::string>> families;  // by language tag
  std::set<std::string> creatable;
  std::string ownChoice = "Noto Sans CJK JP";
  std::vector<FontRequest> requests;
  std::vector<std::string> languages;
  int screenRequests = 0;

  std::vector<std::string> FamiliesFor(const std::string& language) override { return families[language]; }

  std::optional<InstalledFont> MatchFont(const FontRequest& request, const std::string& language) override {
    requests.push_back(request);
    languages.push_back(language);
    if (request.faceName.empty()) {
      if (ownChoice.empty()) return std::nullopt;
      return InstalledFont{request, ownChoice, "/fonts/own.ttf", 0, false};
    }
    if (creatable.count(request.faceName) == 0) return std::nullopt;
    return InstalledFont{request, "Family of " + request.faceName, "/fonts/" + request.faceName + ".ttf", 0, false};
  }

  std::optional<InstalledFont> ScreenFont(int32_t height, int32_t weight) override {
    ++screenRequests;
    return InstalledFont{FontRequest{"sans-serif", height, weight}, "DejaVu Sans", "/fonts/dejavu.ttf", 0, false};
  }
};

bool SameRequest(const FontRequest& a, const FontRequest& b) {
  return a.faceName == b.faceName && a.height == b.height && a.weight == b.weight;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class FontsTest : public ::testing::Test {
 protected:
  FontsTest() : temporary_(test::kTemporaryFolderVariable, dir_.Path()) {
    InitializeLocalization(test::ProgramResources());
    UseFontSources(&catalog_, test::ProgramResources());
    ResetFontsForTesting();
    OpenLog(test::DiskFiles(), test::SystemClock(), "fonts-test.log");
  }

  ~FontsTest() override {
    CloseLog();
    UseFontSources(nullptr, nullptr);
    ResetFontsForTesting();
    SelectLanguage("English");
  }

  std::string Log() {
    CloseLog();
    std::string log = test::ReadFileBytes(test::PrivateTemporaryFolder(dir_.Path()) + "/fonts-test.log");
    OpenLog(test::DiskFiles(), test::SystemClock(), "fonts-test.log");
    return log;
  }

  test::TempDir dir_;
  FakeFontCatalog catalog_;
  test::ScopedEnvironment temporary_;
};

TEST_F(FontsTest, OtherLanguagesKeepTheirFontsAndTheWindowUsesTheEmbeddedFace) {
  for (const char* tag : {"ja", "zh-tw", "ru", "fr", "en"}) catalog_.families[tag] = {"MS Gothic"};
  catalog_.creatable = {"ms gothic"};
  for (const char* language : {"English", "French", "German", "Italian", "Polish", "Spanish"}) {
    SelectLanguage(language);
    EXPECT_FALSE(GetDialogFont().has_value()) << language;
    EXPECT_FALSE(GetMainWindowFont().has_value()) << language;
    const FontFace face = ChooseMainWindowFont();
    EXPECT_FALSE(face.data.empty()) << language;
    EXPECT_EQ(face.points, 11);
    EXPECT_TRUE(face.bold);
  }
  EXPECT_TRUE(catalog_.requests.empty());
  EXPECT_EQ(Log().find("font"), std::string::npos);
}

TEST_F(FontsTest, JapaneseTakesTheFirstInstalledCandidateByLowerCaseSubstring) {
  struct Case {
    std::vector<std::string> families;
    std::set<std::string> creatable;
    FontRequest dialog;
    FontRequest mainWindow;
  };
  const Case cases[] = {
      // "Meiryo" is part of "Meiryo UI": the first candidate counts as installed.
      {{"Droid Sans Fallback", "Meiryo UI"}, {"meiryo"}, {"meiryo", 15, 400}, {"meiryo", 20, 700}},
      {{"ms gothic"}, {"ms gothic"}, {"ms gothic", 12, 400}, {"ms gothic", 14, 700}},
      // No candidate installed: the catalog chooses at the default height and weight.
      // The window's default is as tall as the embedded face's cell, so the text stays above the bar.
      {{"Droid Sans Fallback"}, {}, {"", 14, 400}, {"", 17, 700}},
      // The first installed candidate cannot be made: the later ones are not tried.
      {{"Meiryo", "MS Gothic"}, {"ms gothic"}, {"", 14, 400}, {"", 17, 700}},
      // Debian's Japanese face, behind the Windows ones.
      {{"VL Gothic", "VL PGothic", "WenQuanYi Micro Hei"}, {"vl gothic"}, {"vl gothic", 15, 400}, {"vl gothic", 17, 700}},
  };
  SelectLanguage("Japanese");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.families.back());
    ResetFontsForTesting();
    catalog_.families["ja"] = c.families;
    catalog_.creatable = c.creatable;
    catalog_.requests.clear();
    auto dialog = GetDialogFont();
    auto mainWindow = GetMainWindowFont();
    ASSERT_TRUE(dialog.has_value());
    ASSERT_TRUE(mainWindow.has_value());
    EXPECT_TRUE(SameRequest(dialog->request, c.dialog)) << dialog->request.faceName;
    EXPECT_TRUE(SameRequest(mainWindow->request, c.mainWindow)) << mainWindow->request.faceName;
    // The window draws with the replacement, at its cell height and weight.
    const FontFace face = ChooseMainWindowFont();
    EXPECT_EQ(face.file, mainWindow->file);
    EXPECT_EQ(face.pixelHeight, c.mainWindow.height);
    EXPECT_TRUE(face.data.empty());
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Trace: Enum font: Meiryo UI"), std::string::npos) << log;
  EXPECT_NE(log.find("Info: Created font: Noto Sans CJK JP"), std::string::npos) << log;
  EXPECT_NE(log.find("Localization("), std::string::npos) << log;
}

TEST_F(FontsTest, CreatedFontIsCachedAndAFailureIsTriedAgain) {
  SelectLanguage("Japanese");
  catalog_.families["ja"] = {"MS Gothic"};
  catalog_.creatable = {"ms gothic"};
  auto first = GetDialogFont();
  auto second = GetDialogFont();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file, second->file);
  EXPECT_EQ(catalog_.requests.size(), 1u);
  EXPECT_EQ(Count(Log(), "Finding dialog font..."), 1u);

  // No installed family can show Japanese: nothing is cached, and each call looks again.
  ResetFontsForTesting();
  catalog_.families.clear();
  EXPECT_FALSE(GetDialogFont().has_value());
  EXPECT_FALSE(GetDialogFont().has_value());
  EXPECT_EQ(Count(Log(), "Finding dialog font..."), 3u);
}

TEST_F(FontsTest, JapaneseWithoutAnyJapaneseFaceDrawsTheWindowWithTheScreenFace) {
  SelectLanguage("Japanese");
  const FontFace face = ChooseMainWindowFont();
  EXPECT_EQ(catalog_.screenRequests, 1);
  EXPECT_EQ(face.file, "/fonts/dejavu.ttf");
  EXPECT_TRUE(face.data.empty()) << "the embedded face is not used for Japanese";
  // The dialogs keep the screen's face too.
  EXPECT_EQ(ChooseDialogFont().file, "/fonts/dejavu.ttf");
}

// Chinese and Russian look for faces among the families of their own script: a Japanese face that
// cannot show the language is never taken for it.
TEST_F(FontsTest, ChineseAndRussianTakeAFaceOfTheirOwnScript) {
  catalog_.families["ja"] = {"VL Gothic", "WenQuanYi Micro Hei"};
  catalog_.families["zh-tw"] = {"WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono"};
  catalog_.families["ru"] = {"DejaVu Sans", "DejaVu Sans Mono"};
  catalog_.creatable = {"vl gothic", "wenquanyi micro hei", "dejavu sans"};
  struct Case {
    const char* language;
    const char* tag;
    FontRequest dialog;
    FontRequest mainWindow;
  };
  const Case cases[] = {
      {"Chinese", "zh-tw", {"wenquanyi micro hei", 17, 400}, {"wenquanyi micro hei", 20, 700}},
      {"Russian", "ru", {"dejavu sans", 15, 400}, {"dejavu sans", 17, 700}},
      {"Japanese", "ja", {"vl gothic", 15, 400}, {"vl gothic", 17, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    SelectLanguage(c.language);
    ResetFontsForTesting();
    catalog_.languages.clear();
    auto dialog = GetDialogFont();
    auto mainWindow = GetMainWindowFont();
    ASSERT_TRUE(dialog && mainWindow);
    EXPECT_TRUE(SameRequest(dialog->request, c.dialog)) << dialog->request.faceName;
    EXPECT_TRUE(SameRequest(mainWindow->request, c.mainWindow)) << mainWindow->request.faceName;
    EXPECT_EQ(catalog_.languages, (std::vector<std::string>{c.tag, c.tag}));
    EXPECT_EQ(ChooseMainWindowFont().file, mainWindow->file);
    EXPECT_EQ(ChooseDialogFont().file, dialog->file);
  }
}

}  // namespace
}  // namespace twk
