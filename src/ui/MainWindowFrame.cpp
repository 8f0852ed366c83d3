/*
 * Computes the window's picture as plain data, so no drawing happens here. Raw progress becomes
 * two shares, their total becomes a bar width in pixels, and ComposeFrame places images and texts
 * from that width. The functions keep no state, so equal inputs give equal frames.
 */
#include "ui/MainWindowFrame.h"

#include <cmath>

namespace twk {

using namespace main_window;

WindowArea HitTest(int x, int y) {
  if (kCloseArea.Contains(x, y)) return WindowArea::Close;
  if (kCancelArea.Contains(x, y)) return WindowArea::Cancel;
  return WindowArea::None;
}

int ProgressBarWidth(int32_t total) {
  // Single precision on purpose: 850 gives 280.5 and so 280 pixels.
  const float fraction = static_cast<float>(total) / 1000.0f;
  return static_cast<int>(fraction * static_cast<float>(kBarFullWidth));
}

// Each share is floored on its own, so the sum can trail the true progress: 999 for both gives 849
// + 149 = 998.
int32_t OverallShare(int32_t perMille) { return static_cast<int32_t>(std::floor(perMille * 0.85)); }
int32_t FileShare(int32_t perMille) { return static_cast<int32_t>(std::floor(perMille * 0.15)); }

Frame ComposeFrame(const FrameInputs& in) {
  Frame frame;
  frame.progressTotal = in.total;
  frame.statusText = in.status;

  if (in.background) {
    frame.images.push_back({kBackground, {0, 0, in.background->width, in.background->height}});
  }
  const int width = ProgressBarWidth(in.total);
  // The fill's height comes from its image but its width from the total: at 500 it spans x 26 to
  // 191.
  if (in.total > 0 && in.fill) {
    frame.images.push_back({kProgressFill, {kBarX, kBarY, kBarX + width, kBarY + in.fill->height}});
  }
  // The caps compare against the per-mille total, not the bar's width in pixels.
  if (in.beginCap && in.total >= in.beginCap->width) {
    frame.images.push_back(
        {kProgressBegin, {kBarX, kBarY, kBarX + in.beginCap->width, kBarY + in.beginCap->height}});
  }
  if (in.endCap && in.endCap->width < in.total) {
    // Right-aligned to the fill's end: at total 500, a cap 8 pixels wide starts at 183 and ends at
    // 191.
    const int left = kBarX + width - in.endCap->width;
    frame.images.push_back({kProgressEnd, {left, kBarY, left + in.endCap->width, kBarY + in.endCap->height}});
  }
  if (in.hasFont) {
    frame.texts.push_back({ElideToWidth(in.cancelLabel, kCancelLabelMaxWidth, in.textWidth), kCancelLabelX,
                           kCancelLabelY, TextAlign::Centre, kStatusColour});
    frame.texts.push_back(
        {ElideToWidth(in.title, kCaptionMaxWidth, in.textWidth), kCaptionX, kCaptionY, TextAlign::Left, kCaptionColour});
    frame.texts.push_back(
        {ElideToWidth(in.status, kStatusMaxWidth, in.textWidth), kStatusX, kStatusY, TextAlign::Left, kStatusColour});
  }
  return frame;
}

}  // namespace twk
