/*
 * Draws and serves a message box as an SDL window. The constructor prepares everything through
 * Open: LayOutBox wraps the text and computes the rectangles, PlaceBox positions the window, and
 * lines, icon and labels become textures that Draw merely copies. RunModal then feeds events to
 * Handle, which updates the focused, hovered and pressed buttons and returns a result once one is
 * chosen. Drawing and hit testing share layout_, which stays fixed after Open.
 */
#include "platform/sdl/SdlMessageBox.h"

#include <algorithm>

#include "base/Text.h"
#include "platform/Termination.h"

namespace twk::sdl {
namespace {

constexpr int kMargin = 18;
constexpr int kIconSize = 32;
constexpr int kIconGap = 14;
constexpr int kMinWidth = 260;
constexpr int kButtonHeight = 26;
constexpr int kButtonMinWidth = 86;
constexpr int kButtonPadding = 14;
constexpr int kButtonGap = 10;
constexpr int kFooterPadding = 11;

constexpr SDL_Color kPanel{42, 44, 54, 255};
constexpr SDL_Color kFooter{30, 31, 39, 255};
constexpr SDL_Color kText{240, 230, 208, 255};
constexpr SDL_Color kGold{201, 157, 72, 255};
constexpr SDL_Color kGoldLight{246, 214, 140, 255};
constexpr SDL_Color kButton{88, 30, 22, 255};
constexpr SDL_Color kButtonHover{120, 44, 32, 255};
constexpr SDL_Color kButtonText{239, 162, 93, 255};

// Null means no icon: LayOutBox then reserves no space for one and Open loads nothing.
const char* IconResource(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::Error: return "IDR_BOXERROR";
    case DialogIcon::Warning: return "IDR_BOXWARNING";
    case DialogIcon::Question: return "IDR_BOXQUESTION";
    case DialogIcon::Information: return "IDR_BOXINFORMATION";
    case DialogIcon::None: break;
  }
  return nullptr;
}

int TextWidth(TTF_Font* font, const std::string& text) {
  int w = 0;
  int h = 0;
  if (font == nullptr || text.empty() || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return 0;
  return w;
}

// The byte length of the UTF-8 sequence that starts with lead.
size_t SequenceLength(unsigned char lead) {
  // 0xE3, which starts a Japanese kana, fails the first test and gives 3. A stray continuation
  // byte (0x80 to 0xBF) counts as one, so malformed text still moves the caller forward.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Appends word to the lines, breaking it between characters where it is wider than maxWidth.
void AddWord(TTF_Font* font, const std::string& word, int maxWidth, std::vector<std::string>* lines,
             std::string* current) {
  const std::string joined = current->empty() ? word : *current + " " + word;
  if (TextWidth(font, joined) <= maxWidth) {
    *current = joined;
    return;
  }
  if (!current->empty()) {
    lines->push_back(*current);
    current->clear();
  }
  for (size_t i = 0; i < word.size();) {
    // Clamped to the bytes left, so that a sequence cut short at the word's end does not carry i
    // past it.
    const size_t n = std::min(SequenceLength(static_cast<unsigned char>(word[i])), word.size() - i);
    const std::string longer = *current + word.substr(i, n);
    // A line takes its first character even when that alone is wider than maxWidth. Without the
    // empty test, the continue below, which retries the same character on a fresh line, would
    // never end.
    if (!current->empty() && TextWidth(font, longer) > maxWidth) {
      lines->push_back(*current);
      current->clear();
      continue;
    }
    *current = longer;
    i += n;
  }
}

void SetColour(SDL_Renderer* renderer, SDL_Color c) { SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a); }

}  // namespace

// Cuts paragraphs at line feeds, then words at blanks; empty words are skipped, so a run of blanks
// shrinks to one. "a\n\nb" gives three lines, the middle one empty, whereas "a\n" gives one, since
// trailing empty lines are dropped. Even an empty text yields one line.
std::vector<std::string> WrapText(TTF_Font* font, const std::string& text, int maxWidth) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // With CR LF line ends the carriage return would otherwise be measured and drawn as part of
    // the last word.
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    std::string current;
    size_t at = 0;
    while (at < paragraph.size()) {
      const size_t blank = paragraph.find(' ', at);
      const std::string word = paragraph.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
      if (!word.empty()) AddWord(font, word, maxWidth, &lines, &current);
      if (blank == std::string::npos) break;
      at = blank + 1;
    }
    lines.push_back(current);  // an empty paragraph keeps its empty line
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// For a box 300 wide over an owner at x 1800 and 200 wide, on a screen usable from 0 to 1920, x
// starts as 1800 - 50 = 1750 and is pulled back to 1620.
SDL_Point PlaceBox(int width, int height, const SDL_Rect& area, const SDL_Rect& usable) {
  int x = area.x + (area.w - width) / 2;
  int y = area.y + (area.h - height) / 2;
  // Right and bottom first, so that a box larger than the screen keeps its top-left corner (and
  // its caption) on it.
  x = std::min(x, usable.x + usable.w - width);
  y = std::min(y, usable.y + usable.h - height);
  x = std::max(x, usable.x);
  y = std::max(y, usable.y);
  return SDL_Point{x, y};
}

// Goes over the buttons twice, because their positions depend on the box's width, which in turn
// depends on their total width. The font must be open; Open calls this only after OpenFont has
// succeeded.
BoxLayout LayOutBox(TTF_Font* font, const MessageBoxRequest& request) {
  BoxLayout layout;
  layout.lineSkip = TTF_FontLineSkip(font);
  layout.lines = WrapText(font, Narrow(request.text), kBoxTextWidth);
  int textWidth = 0;
  for (const std::string& line : layout.lines) textWidth = std::max(textWidth, TextWidth(font, line));
  const int textHeight = static_cast<int>(layout.lines.size()) * layout.lineSkip;

  int buttonsWidth = 0;
  for (DialogResult kind : ButtonsOf(request.buttons)) {
    std::u16string label = StandardButtonText(kind);
    for (const ButtonLabel& relabel : request.labels) {
      // Of several labels given for the same button, the last one wins.
      if (relabel.button == kind) label = relabel.text;
    }
    BoxLayout::Button button{kind, Narrow(label), {}};
    button.rect.w = std::max(kButtonMinWidth, TextWidth(font, button.label) + 2 * kButtonPadding);
    buttonsWidth += button.rect.w;
    layout.buttons.push_back(std::move(button));
  }
  // The empty case is tested apart because size() - 1 is unsigned and would wrap around.
  buttonsWidth += kButtonGap * static_cast<int>(layout.buttons.empty() ? 0 : layout.buttons.size() - 1);

  layout.hasIcon = IconResource(request.icon) != nullptr;
  const int iconSpace = layout.hasIcon ? kIconSize + kIconGap : 0;
  // Two buttons of 86 make a row of 86 + 10 + 86 = 182, or 218 with margins; with a short text,
  // kMinWidth then decides and the box is 260 wide.
  layout.width = std::max({kMinWidth, kMargin + iconSpace + textWidth + kMargin, kMargin + buttonsWidth + kMargin});
  const int body = std::max(layout.hasIcon ? kIconSize : 0, textHeight);
  // With an icon and a single line of 16 pixels the body is 32 high, so the footer starts at 68,
  // the box is 116 high and the text starts at 18 + 8 = 26.
  layout.footerTop = kMargin + body + kMargin;
  layout.height = layout.footerTop + kFooterPadding + kButtonHeight + kFooterPadding;
  layout.iconRect = SDL_Rect{kMargin, kMargin, kIconSize, kIconSize};
  layout.textLeft = kMargin + iconSpace;
  // A short text sits level with the icon's middle.
  layout.textTop = kMargin + (layout.hasIcon && textHeight < kIconSize ? (kIconSize - textHeight) / 2 : 0);
  // The row is aligned to the right: in a box 260 wide, two buttons of 86 start at 60 and 156, and
  // the second ends at 242, one margin from the edge.
  int x = layout.width - kMargin - buttonsWidth;
  for (BoxLayout::Button& button : layout.buttons) {
    button.rect = SDL_Rect{x, layout.footerTop + kFooterPadding, button.rect.w, kButtonHeight};
    x += button.rect.w + kButtonGap;
  }
  return layout;
}

MessageBoxView::MessageBoxView(const MessageBoxRequest& request, SDL_Window* owner, const FontFace& face,
                               const Resources* resources)
    : request_(request) {
  Open(owner, face, resources);
}

// Destroying a renderer also frees its textures, so their owners must let go first, and the
// renderer goes before its window. Either pointer may be null after a failed Open.
MessageBoxView::~MessageBoxView() {
  lines_.clear();
  labels_.clear();
  icon_.reset();
  font_.reset();
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

Uint32 MessageBoxView::WindowId() const { return window_ != nullptr ? SDL_GetWindowID(window_) : 0; }

// An early return leaves window_ or renderer_ null, which makes Ok() false; the destructor
// releases whatever was made until then.
void MessageBoxView::Open(SDL_Window* owner, const FontFace& face, const Resources* resources) {
  if (face.Empty() || !(font_ = OpenFont(face))) {
    failure_ = "no font for the box";
    return;
  }
  layout_ = LayOutBox(font_.get(), request_);

  SDL_Rect usable{0, 0, 0, 0};
  SDL_Rect area{0, 0, 0, 0};
  const int display = owner != nullptr ? std::max(0, SDL_GetWindowDisplayIndex(owner)) : 0;
  // Falls back to the whole display. If that fails too, usable stays empty and the box is put at
  // 0, 0.
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  area = usable;
  if (owner != nullptr) {
    SDL_GetWindowPosition(owner, &area.x, &area.y);
    SDL_GetWindowSize(owner, &area.w, &area.h);
  }
  const SDL_Point at = usable.w > 0 ? PlaceBox(layout_.width, layout_.height, area, usable) : SDL_Point{0, 0};

  window_ = SDL_CreateWindow(Narrow(request_.caption).c_str(), at.x, at.y, layout_.width, layout_.height,
                             SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP);
  if (window_ == nullptr) {
    failure_ = std::string("SDL_CreateWindow failed: ") + SDL_GetError();
    return;
  }
  renderer_ = CreateRenderer(window_, false);
  if (renderer_ == nullptr) {
    failure_ = std::string("SDL_CreateRenderer failed: ") + SDL_GetError();
    return;
  }
  // An empty line gets an entry with a null texture, so that Draw still advances past it.
  for (const std::string& text : layout_.lines) {
    Line line;
    line.texture = RenderText(renderer_, font_.get(), Widen(text), kText, &line.width, &line.height);
    lines_.push_back(std::move(line));
  }
  if (layout_.hasIcon) {
    if (Surface icon = LoadImageResource(resources, IconResource(request_.icon), "PNG")) {
      icon_.reset(SDL_CreateTextureFromSurface(renderer_, icon.get()));
      if (icon_) SDL_SetTextureBlendMode(icon_.get(), SDL_BLENDMODE_BLEND);
    }
  }
  // Each button gets an entry, even when its text cannot be rendered, because Draw indexes labels_
  // by button.
  for (const BoxLayout::Button& button : layout_.buttons) {
    Line label;
    label.texture = RenderText(renderer_, font_.get(), Widen(button.label), kButtonText, &label.width, &label.height);
    labels_.push_back(std::move(label));
  }
  SDL_ShowWindow(window_);
  // After mapping: SDL gives every window it maps the root as its transient owner.
  if (owner != nullptr && SDL_SetWindowModalFor(window_, owner) != 0) failure_ = SDL_GetError();
  // A failure to set the owner is recorded but leaves the box in use, so a non-empty Failure()
  // does not by itself mean that Ok() is false.
  SDL_RaiseWindow(window_);
  SDL_SetWindowInputFocus(window_);
  Draw();
}

// The right and bottom edges lie outside a button. The -1 for no button is also the initial value
// of hovered_ and pressed_.
int MessageBoxView::ButtonAt(int x, int y) const {
  for (size_t i = 0; i < layout_.buttons.size(); ++i) {
    const SDL_Rect& r = layout_.buttons[i].rect;
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return static_cast<int>(i);
  }
  return -1;
}

std::optional<DialogResult> MessageBoxView::Handle(const SDL_Event& e) {
  const Uint32 id = WindowId();
  const DialogResult closing = ClosingAnswer(request_.buttons);
  const int count = static_cast<int>(layout_.buttons.size());
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (e.window.windowID != id) break;
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) return closing;
      Draw();
      break;
    case SDL_MOUSEMOTION:
      if (e.motion.windowID != id) break;
      // Redraws only when the pointer enters or leaves a button, since motion events come in quick
      // succession.
      if (int over = ButtonAt(e.motion.x, e.motion.y); over != hovered_) {
        hovered_ = over;
        Draw();
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) break;
      pressed_ = ButtonAt(e.button.x, e.button.y);
      if (pressed_ >= 0) focused_ = pressed_;
      Draw();
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) break;
      // Dragging off the button before the release cancels the click. Testing pressed_ >= 0 keeps
      // a press and release that both miss the buttons, where -1 equals -1, from indexing the
      // list.
      if (pressed_ >= 0 && pressed_ == ButtonAt(e.button.x, e.button.y)) {
        return layout_.buttons[static_cast<size_t>(pressed_)].result;
      }
      pressed_ = -1;
      Draw();
      break;
    case SDL_KEYDOWN:
      // Without buttons, focused_ would index an empty list and the focus arithmetic would divide
      // by zero.
      if (e.key.windowID != id || count == 0) break;
      switch (e.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
          return layout_.buttons[static_cast<size_t>(focused_)].result;
        case SDLK_ESCAPE:
          return closing;
        case SDLK_TAB:
          // Moving back adds count - 1, so the dividend never goes negative: with three buttons,
          // Shift+Tab from 0 gives (0 + 2) % 3 = 2.
          focused_ = (focused_ + ((e.key.keysym.mod & KMOD_SHIFT) != 0 ? count - 1 : 1)) % count;
          break;
        case SDLK_RIGHT:
        case SDLK_DOWN:
          focused_ = (focused_ + 1) % count;
          break;
        case SDLK_LEFT:
        case SDLK_UP:
          focused_ = (focused_ + count - 1) % count;
          break;
        default:
          return std::nullopt;
      }
      Draw();
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Repaints the whole box from back to front; the outer rim comes last because the footer's fill
// would cover its lower part.
void MessageBoxView::Draw() {
  if (!Ok()) return;
  SetColour(renderer_, kPanel);
  SDL_RenderClear(renderer_);
  if (icon_) SDL_RenderCopy(renderer_, icon_.get(), nullptr, &layout_.iconRect);
  int y = layout_.textTop;
  for (const Line& line : lines_) {
    if (line.texture) {
      SDL_Rect destination{layout_.textLeft, y, line.width, line.height};
      SDL_RenderCopy(renderer_, line.texture.get(), nullptr, &destination);
    }
    y += layout_.lineSkip;
  }
  SDL_Rect footer{0, layout_.footerTop, layout_.width, layout_.height - layout_.footerTop};
  SetColour(renderer_, kFooter);
  SDL_RenderFillRect(renderer_, &footer);
  SetColour(renderer_, kGold);
  SDL_RenderDrawLine(renderer_, 0, layout_.footerTop, layout_.width - 1, layout_.footerTop);
  for (size_t i = 0; i < layout_.buttons.size(); ++i) {
    const BoxLayout::Button& button = layout_.buttons[i];
    const Line& label = labels_[i];
    const bool hover = static_cast<int>(i) == hovered_;
    SetColour(renderer_, hover ? kButtonHover : kButton);
    SDL_RenderFillRect(renderer_, &button.rect);
    SetColour(renderer_, static_cast<int>(i) == focused_ ? kGoldLight : kGold);
    SDL_RenderDrawRect(renderer_, &button.rect);
    if (static_cast<int>(i) == focused_) {
      // The keyboard's button carries a second, inner rim.
      SDL_Rect inner{button.rect.x + 2, button.rect.y + 2, button.rect.w - 4, button.rect.h - 4};
      SDL_RenderDrawRect(renderer_, &inner);
    }
    if (label.texture) {
      SDL_Rect destination{button.rect.x + (button.rect.w - label.width) / 2,
                           button.rect.y + (button.rect.h - label.height) / 2, label.width, label.height};
      SDL_RenderCopy(renderer_, label.texture.get(), nullptr, &destination);
    }
  }
  // A rim keeps the box apart from the window behind it where no window manager frames it.
  SDL_Rect rim{0, 0, layout_.width, layout_.height};
  SetColour(renderer_, kGold);
  SDL_RenderDrawRect(renderer_, &rim);
  SDL_RenderPresent(renderer_);
}

DialogResult RunModal(MessageBoxView& box, DialogResult closingAnswer) {
  TerminationListener termination;
  for (;;) {
    if (TerminationRequested()) return closingAnswer;
    SDL_Event e;
    // The wait is bounded so that a termination request is noticed within about 100 ms even when
    // no event arrives.
    if (SDL_WaitEventTimeout(&e, 100) == 0) continue;
    if (e.type == SDL_QUIT) return closingAnswer;
    if (std::optional<DialogResult> answer = box.Handle(e)) return *answer;
  }
}

}  // namespace twk::sdl
