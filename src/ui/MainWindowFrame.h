#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/WindowBackend.h"
#include "ui/TextFit.h"

namespace twk {

// The main window's layout and the arithmetic of its progress bar, kept apart from any toolkit so
// that every backend draws the same picture. Coordinates are window pixels.

namespace main_window {

inline constexpr const char* kBackground = "IDR_BACKGROUND";
inline constexpr const char* kProgressFill = "IDR_PROGRESSUNIT";
inline constexpr const char* kProgressBegin = "IDR_BEGINPROGRESSUNIT";
inline constexpr const char* kProgressEnd = "IDR_ENDPROGRESSUNIT";

inline constexpr PixelRect kCloseArea{504, 4, 527, 27};
inline constexpr PixelRect kCancelArea{361, 431, 509, 455};
inline constexpr PixelRect kStatusRepaintArea{22, 408, 322, 436};
inline constexpr PixelRect kProgressRepaintArea{26, 432, 355, 454};
inline constexpr int kCancelLabelX = (361 + 509) / 2;
inline constexpr int kCancelLabelY = 431 + 1;
inline constexpr int kCaptionX = 11;
inline constexpr int kCaptionY = 5;
inline constexpr int kStatusX = 22;
inline constexpr int kStatusY = 408;
inline constexpr int kBarX = 26;
inline constexpr int kBarY = 432;
inline constexpr int kBarFullWidth = 330;
// The widths the texts may take: the status line to the end of its repaint area, the caption to
// the close mark, the cancel label inside its button.
inline constexpr int kStatusMaxWidth = kStatusRepaintArea.right - kStatusX;
inline constexpr int kCaptionMaxWidth = kCloseArea.left - 4 - kCaptionX;
inline constexpr int kCancelLabelMaxWidth = kCancelArea.right - kCancelArea.left - 8;
inline constexpr uint32_t kStatusColour = 0xFFEFA25D;
inline constexpr uint32_t kCaptionColour = 0xFF000000;

}  // namespace main_window

enum class WindowArea { None, Close, Cancel };

// Which button area, if any, holds the point.
WindowArea HitTest(int x, int y);

// The bar's width in pixels at a per-mille total: (total / 1000) x 330, truncated.
int ProgressBarWidth(int32_t total);

// The bar's two shares: 85 % of the overall progress and 15 % of the current file's, each
// truncated, so that both at 1000 fill the bar exactly.
int32_t OverallShare(int32_t perMille);
int32_t FileShare(int32_t perMille);

// The sizes of the loaded images (nothing for an image that could not be loaded) and the texts of
// one frame.
struct FrameInputs {
  int32_t total = 0;
  std::optional<PixelSize> background;
  std::optional<PixelSize> fill;
  std::optional<PixelSize> beginCap;
  std::optional<PixelSize> endCap;
  bool hasFont = false;
  std::u16string title;
  std::u16string cancelLabel;
  std::u16string status;
  // Measures a text in the window's font; without it (or where it cannot tell) texts are drawn
  // as they are.
  TextWidthMeasure textWidth;
};

// Composes a frame: the background, the bar's fill and caps at the total, and (with a font) the
// cancel label, the caption and the status text, each fitted to its width (ElideToWidth). The
// frame's statusText stays whole, for backends that show it without a font.
Frame ComposeFrame(const FrameInputs& inputs);

}  // namespace twk
