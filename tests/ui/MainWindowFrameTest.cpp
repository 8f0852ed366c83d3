/*
 * Checks the layout of the main window as plain data, without opening a window. Inputs such as the
 * progress total, image sizes and texts go into ComposeFrame, and the returned images and texts
 * are compared with expected positions. The bar's arithmetic and the mouse areas are checked on
 * their own.
 */
#include "ui/MainWindowFrame.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

// Gives each image a size, so that only the total decides what is drawn. No font is set.
FrameInputs WithArtwork(int32_t total) {
  FrameInputs in;
  in.total = total;
  in.background = PixelSize{532, 481};
  in.fill = PixelSize{2, 23};
  in.beginCap = PixelSize{2, 23};
  in.endCap = PixelSize{5, 23};
  return in;
}

// Null means that the image was not drawn. The pointer leads into the frame, which must outlive
// it.
const FrameImage* FindImage(const Frame& frame, const std::string& name) {
  for (const FrameImage& image : frame.images) {
    if (image.image == name) return &image;
  }
  return nullptr;
}

// The overall part gives at most 850 and the current file at most 150, together 1000. Fractions
// are dropped throughout.
TEST(MainWindowFrameTest, BarWidthAndShares) {
  EXPECT_EQ(ProgressBarWidth(850), 280);  // 280.5 truncated
  EXPECT_EQ(ProgressBarWidth(1000), 330);
  EXPECT_EQ(ProgressBarWidth(0), 0);
  EXPECT_EQ(OverallShare(1000) + FileShare(0), 850);
  EXPECT_EQ(OverallShare(1000) + FileShare(1000), 1000);
  EXPECT_EQ(FileShare(1), FileShare(5));  // both 0: no repaint between them
}

struct CapCase {
  int32_t total;
  int fillWidth;  // -1: no fill drawn
  int beginX;     // -1: no begin cap
  int endX;       // -1: no end cap
};

TEST(MainWindowFrameTest, FillAndCapsAtATotal) {
  // The bar starts at x = 26 and the end cap, 5 wide, ends where the fill ends: 850 gives 26 + 280
  // - 5 = 301. At 6 the fill is 1 wide, so the cap starts at 22, left of the bar. At 1 a fill of
  // width 0 is still listed, without caps.
  const CapCase cases[] = {
      {0, -1, -1, -1},
      {1, 0, -1, -1},
      {2, 0, 26, -1},
      {6, 1, 26, 22},
      {850, 280, 26, 26 + 280 - 5},
      {1000, 330, 26, 26 + 330 - 5},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.total);
    const Frame frame = ComposeFrame(WithArtwork(c.total));
    ASSERT_NE(FindImage(frame, main_window::kBackground), nullptr);
    const FrameImage* fill = FindImage(frame, main_window::kProgressFill);
    const FrameImage* begin = FindImage(frame, main_window::kProgressBegin);
    const FrameImage* end = FindImage(frame, main_window::kProgressEnd);
    EXPECT_EQ(fill ? fill->destination.Width() : -1, c.fillWidth);
    EXPECT_EQ(begin ? begin->destination.left : -1, c.beginX);
    EXPECT_EQ(end ? end->destination.left : -1, c.endX);
    if (fill) {
      EXPECT_EQ(fill->destination.Height(), 23);
    }
    if (end) {
      EXPECT_EQ(end->destination.Width(), 5);
    }
  }
}

TEST(MainWindowFrameTest, TextsOnlyWithAFontAndMissingImagesAreSkipped) {
  FrameInputs in;
  in.total = 500;
  in.title = u"T";
  in.cancelLabel = u"Cancel";
  in.status = u"S";
  // No image has a size here, so none is listed even though the total is 500.
  EXPECT_TRUE(ComposeFrame(in).images.empty());
  EXPECT_TRUE(ComposeFrame(in).texts.empty());
  EXPECT_EQ(ComposeFrame(in).statusText, u"S");

  in.hasFont = true;
  const Frame frame = ComposeFrame(in);
  ASSERT_EQ(frame.texts.size(), 3u);
  EXPECT_EQ(frame.texts[0].text, u"Cancel");
  EXPECT_EQ(frame.texts[0].x, 435);
  EXPECT_EQ(frame.texts[0].y, 432);
  EXPECT_EQ(frame.texts[0].align, TextAlign::Centre);
  EXPECT_EQ(frame.texts[1].argb, 0xFF000000u);
  EXPECT_EQ(frame.texts[1].x, 11);
  EXPECT_EQ(frame.texts[2].x, 22);
  EXPECT_EQ(frame.texts[2].y, 408);
  EXPECT_EQ(frame.texts[2].argb, 0xFFEFA25Du);
}

// Each area is tried on its last pixel inside and the first one outside, such as x = 526 and 527
// for Close.
TEST(MainWindowFrameTest, HitTestExcludesRightAndBottomEdges) {
  struct Case {
    int x, y;
    WindowArea area;
  };
  const Case cases[] = {
      {504, 4, WindowArea::Close},   {526, 26, WindowArea::Close}, {527, 26, WindowArea::None},
      {526, 27, WindowArea::None},   {361, 431, WindowArea::Cancel}, {508, 454, WindowArea::Cancel},
      {509, 454, WindowArea::None},  {360, 440, WindowArea::None},  {-5, -5, WindowArea::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HitTest(c.x, c.y), c.area) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace twk
