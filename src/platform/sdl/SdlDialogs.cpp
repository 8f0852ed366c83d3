#include "platform/sdl/SdlDialogs.h"

#include <SDL.h>

#include <string>
#include <vector>

#include <algorithm>

#include "base/Log.h"
#include "base/Text.h"
#include "platform/Termination.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/sdl/SdlBoxHost.h"
#include "platform/sdl/SdlMessageBox.h"
#include "platform/sdl/SdlSupport.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\SdlDialogs";

// The language dialog's layout, in pixels.
constexpr int kMinWidth = 300;
constexpr int kMargin = 14;
constexpr int kLabelTop = 12;
constexpr int kListTop = 36;
constexpr int kRowHeight = 22;
constexpr int kButtonHeight = 28;
constexpr int kButtonGap = 16;

constexpr SDL_Color kPanel{42, 44, 54, 255};
constexpr SDL_Color kText{240, 230, 208, 255};
constexpr SDL_Color kListBack{20, 21, 27, 255};
constexpr SDL_Color kGold{201, 157, 72, 255};
constexpr SDL_Color kGoldLight{246, 214, 140, 255};
constexpr SDL_Color kSelected{122, 42, 28, 255};
constexpr SDL_Color kButton{88, 30, 22, 255};
constexpr SDL_Color kButtonHover{120, 44, 32, 255};
constexpr SDL_Color kButtonText{239, 162, 93, 255};

bool Inside(const SDL_Rect& r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

// The modal language list with its OK and Cancel buttons. The constructor settles the geometry
// once, and both drawing and hit tests use the same rectangles, so what is seen and what can be
// clicked agree.
class LanguageWindow {
 public:
  LanguageWindow(const LanguageDialogRequest& request, const FontFace& face)
      : request_(request), selected_(request.selected) {
    // An index outside the list becomes -1, which means that no row is selected.
    if (selected_ < -1 || selected_ >= static_cast<int>(request_.names.size())) selected_ = -1;
    // Leaves window_, renderer_ and font_ null, so that Ok is false and the caller turns to the
    // console.
    if (!session_.Ok()) return;
    if (!face.Empty()) font_ = sdl::OpenFont(face);
    // Sized to its texts: the label, the longest name and the two buttons' labels.
    int width = kMinWidth;
    width = std::max(width, 2 * kMargin + Measure(request_.label));
    // The extra 16 pixels are the 8 by which Draw indents a name, on both sides.
    for (const std::string& name : request_.names) width = std::max(width, 2 * kMargin + 16 + Measure(Widen(name)));
    const int labels = std::max(Measure(request_.okText), Measure(request_.cancelText)) + 24;
    // Both buttons get the width of the wider label. With a widest label of 100 pixels, labels is
    // 124 and the buttons need 28 + 16 + 248 = 292, so the minimum of 300 stands.
    width = std::max(width, 2 * kMargin + kButtonGap + 2 * labels);
    width_ = width;
    const int rows = static_cast<int>(request_.names.size());
    // The 2 extra pixels hold the outline above and below the rows. Three rows give a height of
    // 68, which puts the buttons at 36 + 68 + 14 = 118 and makes the window 118 + 28 + 14 = 160
    // high.
    list_ = SDL_Rect{kMargin, kListTop, width_ - 2 * kMargin, rows * kRowHeight + 2};
    const int buttonTop = list_.y + list_.h + 14;
    const int buttonWidth = (width_ - 2 * kMargin - kButtonGap) / 2;
    ok_ = SDL_Rect{kMargin, buttonTop, buttonWidth, kButtonHeight};
    cancel_ = SDL_Rect{kMargin + buttonWidth + kButtonGap, buttonTop, buttonWidth, kButtonHeight};
    height_ = buttonTop + kButtonHeight + kMargin;
    // Centred on the screen and kept inside its usable part.
    SDL_Rect usable{0, 0, 0, 0};
    // When neither call gives bounds, usable keeps its zero width and the window goes to the
    // corner at 0, 0.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    const SDL_Point at = usable.w > 0 ? sdl::PlaceBox(width_, height_, usable, usable) : SDL_Point{0, 0};
    window_ = SDL_CreateWindow(Narrow(request_.caption).c_str(), at.x, at.y, width_, height_, SDL_WINDOW_ALWAYS_ON_TOP);
    if (window_ == nullptr) return;
    renderer_ = sdl::CreateRenderer(window_, false);
  }

  ~LanguageWindow() {
    // This body runs before the members are destroyed, so font, renderer and window are gone
    // before session_ ends. The renderer goes before the window it draws on.
    font_.reset();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }

  bool Ok() const { return window_ != nullptr && renderer_ != nullptr && font_ != nullptr; }

  // Runs the dialog until the user confirms or cancels.
  bool Run(int* chosen) {
    SDL_RaiseWindow(window_);
    SDL_SetWindowInputFocus(window_);
    Draw();
    const Uint32 id = SDL_GetWindowID(window_);
    // Listens for the whole loop, so that a termination request ends the dialog as a cancel does.
    TerminationListener termination;
    for (;;) {
      if (TerminationRequested()) return false;
      SDL_Event e;
      // The 100 ms limit brings the loop back to the termination check even when no event arrives.
      if (SDL_WaitEventTimeout(&e, 100) == 0) continue;
      switch (e.type) {
        case SDL_QUIT:
          return false;
        case SDL_WINDOWEVENT:
          if (e.window.windowID != id) break;
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) return false;
          // Any other window event repaints, which covers exposure and focus changes.
          Draw();
          break;
        case SDL_MOUSEMOTION:
          if (e.motion.windowID != id) break;
          pointerX_ = e.motion.x;
          pointerY_ = e.motion.y;
          // Repainted on each move because the buttons' colour follows the pointer.
          Draw();
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) break;
          // Cleared first, so that a press outside both buttons forgets an earlier one.
          pressed_ = nullptr;
          if (Inside(ok_, e.button.x, e.button.y)) pressed_ = &ok_;
          if (Inside(cancel_, e.button.x, e.button.y)) pressed_ = &cancel_;
          if (int row = RowAt(e.button.x, e.button.y); row >= 0) {
            selected_ = row;
            // The first click of a double click has only selected the row; the second confirms it
            // without the OK button.
            if (e.button.clicks >= 2) {
              *chosen = selected_;
              return true;
            }
          }
          Draw();
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) break;
          // A button counts when the press and the release are both on it.
          if (pressed_ == &ok_ && Inside(ok_, e.button.x, e.button.y)) {
            *chosen = selected_;
            return true;
          }
          if (pressed_ == &cancel_ && Inside(cancel_, e.button.x, e.button.y)) return false;
          pressed_ = nullptr;
          Draw();
          break;
        case SDL_KEYDOWN:
          if (e.key.windowID != id) break;
          // HandleKey writes *chosen only when it returns true, so a key that merely moves the
          // selection or the focus leaves the caller's value alone.
          if (HandleKey(e.key.keysym.sym, (e.key.keysym.mod & KMOD_SHIFT) != 0, chosen)) {
            if (*chosen != kCancelled) return true;
            *chosen = -1;
            // The internal cancel mark is replaced by -1 above, so callers do not see -2.
            return false;
          }
          Draw();
          break;
        default:
          break;
      }
    }
  }

 private:
  // Differs from -1 because -1 can be confirmed: it is the selection when no row was picked.
  static constexpr int kCancelled = -2;

  // True when the key ends the dialog; *chosen is then the selection, or kCancelled.
  bool HandleKey(SDL_Keycode key, bool backwards, int* chosen) {
    // With an empty list this is -1, which Down, Home and End then store as no selection.
    const int last = static_cast<int>(request_.names.size()) - 1;
    switch (key) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
      case SDLK_SPACE:
        // The Cancel button cancels; the list and OK confirm the selection.
        *chosen = focus_ == Focus::Cancel ? kCancelled : selected_;
        return true;
      case SDLK_TAB:
        // The order is List, Ok, Cancel. Backwards adds 2, which modulo 3 is one step back without
        // a negative number: from List (0 + 2) % 3 gives Cancel.
        focus_ = static_cast<Focus>((static_cast<int>(focus_) + (backwards ? 2 : 1)) % 3);
        break;
      case SDLK_LEFT:
        // Left and Right move between the two buttons only; with the focus on the list they do
        // nothing.
        if (focus_ == Focus::Cancel) focus_ = Focus::Ok;
        break;
      case SDLK_RIGHT:
        if (focus_ == Focus::Ok) focus_ = Focus::Cancel;
        break;
      case SDLK_ESCAPE:
        *chosen = kCancelled;
        return true;
      case SDLK_UP:
        selected_ = selected_ <= 0 ? 0 : selected_ - 1;
        break;
      case SDLK_DOWN:
        // Down from no selection (-1) reaches row 0, and on the last row it stays there.
        selected_ = selected_ < last ? selected_ + 1 : last;
        break;
      case SDLK_HOME:
        selected_ = last >= 0 ? 0 : -1;
        break;
      case SDLK_END:
        selected_ = last;
        break;
      default:
        break;
    }
    return false;
  }

  enum class Focus { List, Ok, Cancel };

  // Gives 0 without a font, for an empty text, or when measuring fails, so such a text asks for no
  // extra width.
  int Measure(const std::u16string& text) const {
    int w = 0;
    int h = 0;
    if (!font_ || text.empty() || TTF_SizeUTF8(font_.get(), Narrow(text).c_str(), &w, &h) != 0) return 0;
    return w;
  }

  int RowAt(int x, int y) const {
    if (!Inside(list_, x, y)) return -1;
    // The 1 is the list's top outline. With the list at y 36, a click at 60 gives (60 - 36 - 1) /
    // 22 = 1, the second row. The bottom outline of a three-row list, at 103, gives 3, which the
    // next line refuses.
    const int row = (y - list_.y - 1) / kRowHeight;
    return row >= 0 && row < static_cast<int>(request_.names.size()) ? row : -1;
  }

  void Fill(const SDL_Rect& r, SDL_Color c) {
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
    SDL_RenderFillRect(renderer_, &r);
  }

  void Outline(const SDL_Rect& r, SDL_Color c) {
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
    SDL_RenderDrawRect(renderer_, &r);
  }

  // Draws a text with its left edge at x (or centred on x), vertically centred on midY.
  void Text(const std::u16string& text, int x, int midY, SDL_Color colour, bool centred) {
    int w = 0;
    int h = 0;
    sdl::Texture texture = sdl::RenderText(renderer_, font_.get(), text, colour, &w, &h);
    // A text without a texture is left out and the rest of the window is still drawn.
    if (!texture) return;
    SDL_Rect destination{centred ? x - w / 2 : x, midY - h / 2, w, h};
    SDL_RenderCopy(renderer_, texture.get(), nullptr, &destination);
  }

  void Button(const SDL_Rect& r, const std::u16string& label, bool focused) {
    // The pointer starts at -1, -1, so no button looks hovered before the first motion event.
    const bool hover = Inside(r, pointerX_, pointerY_);
    Fill(r, hover ? kButtonHover : kButton);
    Outline(r, focused ? kGoldLight : kGold);
    if (focused) Outline(SDL_Rect{r.x + 2, r.y + 2, r.w - 4, r.h - 4}, kGoldLight);
    Text(label, r.x + r.w / 2, r.y + r.h / 2, kButtonText, true);
  }

  // Paints everything from the back forwards: panel, list, selected row, names, buttons. A row's
  // fill must come before its name, or it would cover it.
  void Draw() {
    SDL_SetRenderDrawColor(renderer_, kPanel.r, kPanel.g, kPanel.b, 255);
    SDL_RenderClear(renderer_);
    Text(request_.label, kMargin, kLabelTop + 8, kText, false);
    Fill(list_, kListBack);
    Outline(list_, focus_ == Focus::List ? kGoldLight : kGold);
    for (size_t i = 0; i < request_.names.size(); ++i) {
      // One pixel inside the list on each side, so that the selection does not paint over the
      // outline. RowAt relies on the same offset and row height.
      SDL_Rect row{list_.x + 1, list_.y + 1 + static_cast<int>(i) * kRowHeight, list_.w - 2, kRowHeight};
      if (static_cast<int>(i) == selected_) Fill(row, kSelected);
      Text(Widen(request_.names[i]), row.x + 8, row.y + kRowHeight / 2, kText, false);
    }
    Button(ok_, request_.okText, focus_ == Focus::Ok);
    Button(cancel_, request_.cancelText, focus_ == Focus::Cancel);
    SDL_RenderPresent(renderer_);
  }

  // Held by reference: the caller's request must outlive the window.
  const LanguageDialogRequest& request_;
  sdl::VideoSession session_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  sdl::Font font_;
  SDL_Rect list_{};
  SDL_Rect ok_{};
  SDL_Rect cancel_{};
  // Points at ok_ or cancel_ while the left button is held after a press there, otherwise null. It
  // is compared by address, so the rectangles must stay members of this object.
  const SDL_Rect* pressed_ = nullptr;
  Focus focus_ = Focus::List;
  int width_ = 0;
  int height_ = 0;
  int selected_ = -1;
  int pointerX_ = -1;
  int pointerY_ = -1;
};

class SdlDialogBackend final : public DialogBackend {
 public:
  SdlDialogBackend(std::function<FontFace()> dialogFont, const Resources* resources)
      : dialogFont_(std::move(dialogFont)), resources_(resources), console_(MakeConsoleDialogs()) {}

  DialogResult ShowMessageBox(const MessageBoxRequest& request) override {
    std::string failure;
    if (std::optional<sdl::HostedAnswer> hosted = sdl::AskThroughMainWindow(request)) {
      if (hosted->shown) return hosted->answer;
      failure = hosted->failure;
    } else {
      sdl::MessageBoxView box(request, nullptr, dialogFont_ ? dialogFont_() : FontFace{}, resources_);
      if (box.Ok()) return sdl::RunModal(box, ClosingAnswer(request.buttons));
      failure = box.Failure();
    }
    // Never answered unseen: the question goes to the console instead.
    TWK_LOG(Warning, kUnit) << "Message box not shown (" << failure << "); asking on the console.";
    return console_->ShowMessageBox(request);
  }

  bool ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) override {
    *chosen = -1;
    {
      // The inner scope destroys a window that could not be completed before the console asks.
      LanguageWindow window(request, dialogFont_ ? dialogFont_() : FontFace{});
      if (window.Ok()) return window.Run(chosen);
    }
    TWK_LOG(Warning, kUnit) << "Language dialog not shown (" << SDL_GetError() << "); asking on the console.";
    return console_->ShowLanguageDialog(request, chosen);
  }

 private:
  std::function<FontFace()> dialogFont_;
  const Resources* resources_;
  std::unique_ptr<DialogBackend> console_;
};

}  // namespace

std::unique_ptr<DialogBackend> MakeSdlDialogBackend(std::function<FontFace()> dialogFont, const Resources* resources) {
  return std::make_unique<SdlDialogBackend>(std::move(dialogFont), resources);
}

}  // namespace twk
