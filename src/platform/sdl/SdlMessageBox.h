#pragma once

#include <SDL.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DialogBackend.h"
#include "platform/FontCatalog.h"
#include "platform/sdl/SdlSupport.h"

namespace twk::sdl {

// The widest a line of a box's text may be: wide enough for a sentence, narrow enough that a box
// fits inside the main window.
constexpr int kBoxTextWidth = 420;

// Where the parts of a box go, in the box's own pixels.
struct BoxLayout {
  struct Button {
    DialogResult result;
    std::string label;
    SDL_Rect rect{};
  };
  std::vector<std::string> lines;  // the text wrapped, each line at most kBoxTextWidth wide
  int width = 0;
  int height = 0;
  bool hasIcon = false;
  SDL_Rect iconRect{};
  int textLeft = 0;
  int textTop = 0;
  int lineSkip = 0;
  int footerTop = 0;
  std::vector<Button> buttons;
};

// Lays the request's text and buttons out in the font; the box is as large as they need.
BoxLayout LayOutBox(TTF_Font* font, const MessageBoxRequest& request);

// One message box drawn by the program itself: a window of its own, captioned with the request's
// caption, with the icon of its kind, the text wrapped to lines of a bounded width and the
// buttons in a row, the first of them focused. It needs nothing of the display but a window and
// a renderer (no server-side fonts). Sized to its text, centred on its owner (or on the screen
// without one) and kept inside the usable area of that screen; owned by the owner window, so that
// window managers keep it above it.
//
// Keys: Return, the keypad's Enter and Space choose the focused button, Escape gives the closing
// answer, Tab, Shift+Tab and the arrow keys move the focus. A click counts when the press and the
// release are on the same button. Closing the window gives the closing answer.
//
// Made, served and destroyed on one thread: the one that serves the owner's events, or any thread
// while no other thread serves SDL events.
class MessageBoxView {
 public:
  // The icon is a PNG of resources (none without it), which must outlive the view.
  MessageBoxView(const MessageBoxRequest& request, SDL_Window* owner, const FontFace& face, const Resources* resources);
  ~MessageBoxView();
  MessageBoxView(const MessageBoxView&) = delete;
  MessageBoxView& operator=(const MessageBoxView&) = delete;

  // False when the window could not be made; Failure() then says why.
  bool Ok() const { return window_ != nullptr && renderer_ != nullptr; }
  const std::string& Failure() const { return failure_; }
  Uint32 WindowId() const;
  SDL_Window* Window() const { return window_; }

  // Handles an event of any window; the answer once the box is answered.
  std::optional<DialogResult> Handle(const SDL_Event& event);
  void Draw();

 private:
  struct Line {
    Texture texture;
    int width = 0;
    int height = 0;
  };

  void Open(SDL_Window* owner, const FontFace& face, const Resources* resources);
  int ButtonAt(int x, int y) const;

  MessageBoxRequest request_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  Font font_;
  Texture icon_;
  BoxLayout layout_;
  std::vector<Line> lines_;
  std::vector<Line> labels_;  // one for each of layout_.buttons
  int focused_ = 0;
  int pressed_ = -1;
  int hovered_ = -1;
  std::string failure_;
};

// Where a box of the given size goes: centred on the area (the owner's rectangle, or the screen),
// then moved as little as needed to lie inside the usable part of the screen.
SDL_Point PlaceBox(int width, int height, const SDL_Rect& area, const SDL_Rect& usable);

// Wraps text (line feeds end lines) into lines no wider than maxWidth pixels: at blanks where
// there are any, else between characters (texts without blanks, such as Japanese).
std::vector<std::string> WrapText(TTF_Font* font, const std::string& text, int maxWidth);

// Serves the box's events on the calling thread until it is answered; a termination request of
// the process closes it with its closing answer.
DialogResult RunModal(MessageBoxView& box, DialogResult closingAnswer);

}  // namespace twk::sdl
