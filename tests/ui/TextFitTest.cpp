#include "ui/TextFit.h"

#include <gtest/gtest.h>

#include "ui/MainWindowFrame.h"

namespace twk {
namespace {

// Seven pixels a code unit: simple enough to check by hand.
int Fixed(const std::u16string& text) { return static_cast<int>(text.size()) * 7; }

TEST(TextFitTest, ElidesTheMiddleToTheWidthAndKeepsCharactersWhole) {
  const std::u16string status = u"Downloading patch_1.dat: 1.7 of 30.4 MB at 0.6 MB/s, 0:47 left";
  struct Case {
    const char* name;
    std::u16string text;
    int width;
    std::u16string expected;
  };
  const Case cases[] = {
      {"fits", u"Checking installation", 300, u"Checking installation"},
      {"exactly", u"abcd", 28, u"abcd"},
      {"one too wide", u"abcde", 28, u"ab\u2026e"},
      {"the status line", status, 300, u"Downloading patch_1.d\u2026 0.6 MB/s, 0:47 left"},
      {"nothing fits but the mark", u"abcdef", 7, u"\u2026"},
      // A character outside the basic plane is two code units: never split.
      {"surrogate pair", u"a\U0001F600\U0001F600b", 28, u"a\u2026b"},
  };
  for (const Case& c : cases) {
    const std::u16string fitted = ElideToWidth(c.text, c.width, Fixed);
    EXPECT_EQ(fitted, c.expected) << c.name;
    EXPECT_LE(Fixed(fitted), std::max(c.width, 7)) << c.name;
  }
  // Without a measure, or one that cannot tell, the text is drawn as it is.
  EXPECT_EQ(ElideToWidth(status, 10, nullptr), status);
  EXPECT_EQ(ElideToWidth(status, 10, [](const std::u16string&) { return -1; }), status);
}

TEST(TextFitTest, TheFrameFitsEachTextToItsArea) {
  FrameInputs in;
  in.hasFont = true;
  in.title = std::u16string(200, u'T');
  in.cancelLabel = std::u16string(50, u'C');
  in.status = std::u16string(100, u'S');
  in.textWidth = Fixed;
  const Frame frame = ComposeFrame(in);
  ASSERT_EQ(frame.texts.size(), 3u);
  EXPECT_LE(Fixed(frame.texts[0].text), main_window::kCancelLabelMaxWidth);
  EXPECT_LE(Fixed(frame.texts[1].text), main_window::kCaptionMaxWidth);
  EXPECT_LE(Fixed(frame.texts[2].text), main_window::kStatusMaxWidth);
  EXPECT_NE(frame.texts[2].text.find(u'\u2026'), std::u16string::npos);
  EXPECT_EQ(frame.statusText, in.status) << "a terminal shows the whole line";
}

}  // namespace
}  // namespace twk
