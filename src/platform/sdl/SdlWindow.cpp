/*
 * Runs the main window on SDL: it loads the layout's images, opens a hidden window of the
 * background's size, draws frames and turns SDL events into WindowEvents. Present composes a frame
 * into the off-screen target_ and CopyToScreen puts that on the window, so an expose needs no new
 * frame. NextEvent pumps the one SDL queue for the window and for the message boxes of host_, and
 * holds the window's input back while a box is open. dragging_ records that the mouse is captured,
 * so that an opening box or the destructor can release it.
 */
#include "platform/sdl/SdlWindow.h"

#include <SDL.h>
#include <SDL_shape.h>

#include <map>

#include "base/Log.h"
#include "base/Text.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/sdl/SdlBoxHost.h"
#include "platform/sdl/SdlSupport.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\SdlWindow";

// Alpha is in the top byte, then red, green and blue; each cast keeps the low eight bits.
// 0x80FF4010 gives red 255, green 64, blue 16 and alpha 128.
SDL_Color ColourOf(uint32_t argb) {
  return SDL_Color{static_cast<Uint8>(argb >> 16), static_cast<Uint8>(argb >> 8), static_cast<Uint8>(argb),
                   static_cast<Uint8>(argb >> 24)};
}

// The shape: the background's see-through pixels and a band of the given width on every side
// are painted in the key colour, which the window system leaves out.
sdl::Surface ShapeOf(SDL_Surface* background, int width, int height, RgbColour key, int inset) {
  sdl::Surface shape(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
  if (!shape) return nullptr;
  const Uint32 keyPixel = SDL_MapRGBA(shape->format, key.red, key.green, key.blue, 255);
  const Uint32 solid = SDL_MapRGBA(shape->format, 0, 0, 0, 255);
  SDL_FillRect(shape.get(), nullptr, solid);
  if (background != nullptr) SDL_BlitSurface(background, nullptr, shape.get(), nullptr);
  // Each pass draws four one-pixel lines, one step further in. With width 100, height 50 and inset
  // 2 the passes cover columns 0, 99, 1 and 98 and rows 0, 49, 1 and 48; an inset of 0 or less
  // draws nothing.
  for (int band = 0; band < inset; ++band) {
    SDL_Rect edges[4] = {{0, band, width, 1}, {0, height - 1 - band, width, 1}, {band, 0, 1, height},
                         {width - 1 - band, 0, 1, height}};
    SDL_FillRects(shape.get(), edges, 4, keyPixel);
  }
  return shape;
}

// Objects come only from Create, so window_, renderer_, target_ and host_ are set whenever a
// caller holds one. font_, hand_ and wait_ may be null and are checked where they are used.
class SdlMainWindow final : public MainWindow {
 public:
  // session_ must be Ok before Build calls into SDL, and host_ comes last because it needs
  // window_. On failure the half-built object is destroyed here, which is why the destructor
  // checks its raw pointers.
  static std::unique_ptr<SdlMainWindow> Create(const MainWindowLayout& layout, const FontFace& face,
                                               const FontFace& boxFace, const Resources* resources) {
    std::unique_ptr<SdlMainWindow> window(new SdlMainWindow());
    if (!window->session_.Ok() || !window->Build(layout, face, resources)) return nullptr;
    window->host_ = std::make_unique<sdl::BoxHost>(window->window_, boxFace, resources);
    return window;
  }

  ~SdlMainWindow() override {
    // The boxes go first: they belong to the window.
    host_.reset();
    if (dragging_) SDL_CaptureMouse(SDL_FALSE);
    // Destroying a renderer frees its textures too, so the textures are released before renderer_,
    // and renderer_ before the window it draws to.
    textCache_.clear();
    images_.clear();
    target_.reset();
    font_.reset();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
  }

  // Gives the picture's own size in pixels, not the size it is drawn at. An image that Build could
  // not load or turn into a texture has none.
  std::optional<PixelSize> ImageSize(const std::string& image) const override {
    auto found = images_.find(image);
    if (found == images_.end()) return std::nullopt;
    return found->second.size;
  }

  bool HasFont() const override { return font_ != nullptr; }

  void Show() override {
    // Centres the window on its display, or on display 0 when SDL cannot tell which that is. On a
    // 1920 pixel wide display that starts at x = 1920, a window 800 wide goes to 1920 + 560 =
    // 2480. If the bounds cannot be read, the window stays where it is.
    SDL_Rect screen{0, 0, 0, 0};
    int display = SDL_GetWindowDisplayIndex(window_);
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) == 0) {
      SDL_SetWindowPosition(window_, screen.x + (screen.w - width_) / 2, screen.y + (screen.h - height_) / 2);
    }
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    CopyToScreen();
  }

  void Present(const Frame& frame) override {
    // Kept so that Translate can compose the frame again when target_ loses its contents.
    lastFrame_ = frame;
    SDL_SetRenderTarget(renderer_, target_.get());
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    for (const FrameImage& image : frame.images) {
      auto found = images_.find(image.image);
      // A missing image is left out; the rest of the frame is still drawn.
      if (found == images_.end()) continue;
      SDL_Rect destination{image.destination.left, image.destination.top, image.destination.Width(),
                           image.destination.Height()};
      if (destination.w <= 0 || destination.h <= 0) continue;
      SDL_RenderCopy(renderer_, found->second.texture.get(), nullptr, &destination);
    }
    for (const FrameText& text : frame.texts) DrawText(text);
    SDL_SetRenderTarget(renderer_, nullptr);
    CopyToScreen();
    // Pruning comes after the drawing, when the texts that this frame shares with the last one
    // have already been reused.
    PruneTextCache(frame);
  }

  // Returns true with *event filled, or false with *event untouched when nothing for the caller
  // came in time. Events that concern only a box or a repaint are dealt with on the way, and the
  // wait goes on for the time left. A timeout of 0 or less takes at most one event that is already
  // queued.
  bool NextEvent(int timeoutMilliseconds, WindowEvent* event) override {
    const Uint32 deadline = SDL_GetTicks() + static_cast<Uint32>(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
    for (;;) {
      // Looking for the answer before each wait reports one given in the previous round at once,
      // not after the next event.
      host_->Serve();
      if (std::optional<DialogResult> answer = host_->TakeConfirmationAnswer()) {
        *event = WindowEvent{WindowEventType::ConfirmationAnswered, 0, 0, *answer};
        return true;
      }
      if (host_->AnyOpen() && dragging_) {
        SDL_CaptureMouse(SDL_FALSE);
        dragging_ = false;
      }
      // The unsigned difference read as signed stays right when the 32-bit tick count wraps: a
      // deadline of 5 seen 5 ticks before the wrap leaves 10.
      const int left = static_cast<int>(deadline - SDL_GetTicks());
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, left > 0 ? left : 0) == 0) return false;
      // A box over the window is modal: the window takes no input while one is open.
      const bool blocked = host_->AnyOpen();
      // blocked is taken before this call: if Handle closes the box, the event that did so still
      // counts as the box's and does not reach the window as well.
      host_->Handle(e);
      // Only input is withheld. Exposes and lost render targets still reach Translate, which keeps
      // the window painted behind the box.
      if (!(blocked && IsInput(e)) && Translate(e, event)) return true;
      // Without this check a steady stream of events, such as mouse motion, could hold the loop
      // past the deadline.
      if (static_cast<int>(deadline - SDL_GetTicks()) <= 0) {
        if (std::optional<DialogResult> answer = host_->TakeConfirmationAnswer()) {
          *event = WindowEvent{WindowEventType::ConfirmationAnswered, 0, 0, *answer};
          return true;
        }
        return false;
      }
    }
  }

  void SetPointerShape(PointerShape shape) override {
    // Every shape but Hand gives the wait cursor. A cursor that could not be created leaves the
    // pointer as it is.
    SDL_Cursor* cursor = shape == PointerShape::Hand ? hand_.get() : wait_.get();
    if (cursor != nullptr && cursor != SDL_GetCursor()) SDL_SetCursor(cursor);
  }

  void Position(int* left, int* top) const override { SDL_GetWindowPosition(window_, left, top); }
  void MoveTo(int left, int top) override { SDL_SetWindowPosition(window_, left, top); }

  bool OpenConfirmation(const MessageBoxRequest& request) override {
    // The drag has to end here: a button release that comes while the box is open is withheld from
    // Translate, which would otherwise end the capture.
    if (dragging_) {
      SDL_CaptureMouse(SDL_FALSE);
      dragging_ = false;
    }
    // The user's answer does not come from this call; NextEvent delivers it later as
    // ConfirmationAnswered.
    return host_->OpenConfirmation(request);
  }

  // Only when the confirmation's box could not be made: the question goes to the console.
  DialogResult Ask(const MessageBoxRequest& request) override {
    TWK_LOG(Warning, kUnit) << "Asking the confirmation on the console.";
    if (!console_) console_ = MakeConsoleDialogs();
    // Whatever the console returns other than Yes counts as No.
    return console_->ShowMessageBox(request) == DialogResult::Yes ? DialogResult::Yes : DialogResult::No;
  }

 private:
  struct Image {
    sdl::Texture texture;
    PixelSize size;
  };
  struct RenderedText {
    sdl::Texture texture;
    int width = 0;
    int height = 0;
  };

  SdlMainWindow() = default;

  // The surfaces are loaded first because the background decides the window's size; the renderer
  // needs the window, and the textures need the renderer. Only a missing window, renderer or
  // target_ makes Build fail. Other failures are passed over, mostly with a warning, and leave a
  // window that lacks that part.
  bool Build(const MainWindowLayout& layout, const FontFace& face, const Resources* resources) {
    sdl::Surface background;
    std::map<std::string, sdl::Surface> surfaces;
    for (const std::string& name : layout.images) {
      sdl::Surface surface = sdl::LoadImageResource(resources, name, "PNG");
      if (!surface) {
        TWK_LOG(Warning, kUnit) << "Image not loaded: " << name;
        continue;
      }
      surfaces[name] = std::move(surface);
    }
    // The background is found only if layout.images lists it too and it was loaded; otherwise the
    // fallback size applies.
    auto found = surfaces.find(layout.background);
    width_ = found != surfaces.end() ? found->second->w : layout.fallbackSize.width;
    height_ = found != surfaces.end() ? found->second->h : layout.fallbackSize.height;

    const std::string title = Narrow(layout.title);
    const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
    window_ = SDL_CreateShapedWindow(title.c_str(), 0, 0, width_, height_, flags);
    bool shaped = window_ != nullptr;
    if (!shaped) {
      // A display without shaped windows still gets the window, as a plain rectangle.
      TWK_LOG(Warning, kUnit) << "No shaped window: " << SDL_GetError();
      window_ = SDL_CreateWindow(title.c_str(), 0, 0, width_, height_, flags);
    }
    if (window_ == nullptr) {
      TWK_LOG(Error, kUnit) << "SDL_CreateWindow failed: " << SDL_GetError();
      return false;
    }
    renderer_ = sdl::CreateRenderer(window_, shaped);
    if (renderer_ == nullptr) {
      TWK_LOG(Error, kUnit) << "SDL_CreateRenderer failed: " << SDL_GetError();
      return false;
    }
    if (shaped) {
      sdl::Surface shape = ShapeOf(found != surfaces.end() ? found->second.get() : nullptr, width_, height_,
                                   layout.transparentKey, layout.regionInset);
      SDL_WindowShapeMode mode;
      mode.mode = ShapeModeColorKey;
      // This has to be the colour ShapeOf painted with, or the band would stay part of the window.
      mode.parameters.colorKey = SDL_Color{layout.transparentKey.red, layout.transparentKey.green,
                                           layout.transparentKey.blue, 255};
      if (!shape || SDL_SetWindowShape(window_, shape.get(), &mode) != 0) {
        TWK_LOG(Warning, kUnit) << "SDL_SetWindowShape failed: " << SDL_GetError();
      }
      // A shaped window starts off-screen; it waits hidden at (0, 0) until shown.
      SDL_SetWindowPosition(window_, 0, 0);
    }
    if (sdl::Surface icon = sdl::LoadImageResource(resources, "109", "ICON")) SDL_SetWindowIcon(window_, icon.get());
    // It has the window's size, so CopyToScreen copies it pixel for pixel. Frames have nowhere to
    // be composed without it, so its failure ends Build.
    target_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, width_, height_));
    if (!target_) {
      TWK_LOG(Error, kUnit) << "SDL_CreateTexture failed: " << SDL_GetError();
      return false;
    }
    for (auto& [name, surface] : surfaces) {
      sdl::Texture texture(SDL_CreateTextureFromSurface(renderer_, surface.get()));
      if (!texture) continue;
      // The fill unit is stretched; nearest-neighbour sampling keeps its colours exact.
      SDL_SetTextureScaleMode(texture.get(), SDL_ScaleModeNearest);
      // Blending lets the see-through parts of an image show the images drawn before it.
      SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
      images_[name] = Image{std::move(texture), PixelSize{surface->w, surface->h}};
    }

    // An empty face or a font that does not open gives a window without text: HasFont is false,
    // TextWidth returns -1 and DrawText does nothing.
    if (!face.Empty()) {
      font_ = sdl::OpenFont(face);
      if (!font_) TWK_LOG(Warning, kUnit) << "Font not opened: " << TTF_GetError();
    }
    hand_.reset(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND));
    wait_.reset(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT));
    return true;
  }

  // The whole texture is copied each time, because SDL does not promise that the back buffer keeps
  // its contents after SDL_RenderPresent.
  void CopyToScreen() {
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, target_.get(), nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  // Returns -1 when there is no font or the measuring fails, so that neither is taken for a width
  // of 0.
  int TextWidth(const std::u16string& text) const override {
    if (!font_) return -1;
    int width = 0;
    int height = 0;
    if (TTF_SizeUTF8(font_.get(), Narrow(text).c_str(), &width, &height) != 0) return -1;
    return width;
  }

  void DrawText(const FrameText& text) {
    if (!font_ || text.text.empty()) return;
    // The position is not part of the key: a text that only moves reuses its texture, while a new
    // colour needs a new one.
    const std::pair<std::u16string, uint32_t> key{text.text, text.argb};
    auto found = textCache_.find(key);
    if (found == textCache_.end()) {
      RenderedText rendered;
      rendered.texture = sdl::RenderText(renderer_, font_.get(), text.text, ColourOf(text.argb), &rendered.width,
                                         &rendered.height);
      // A failed rendering is not cached, so the next frame that holds the text tries again.
      if (!rendered.texture) return;
      found = textCache_.emplace(key, std::move(rendered)).first;
    }
    const RenderedText& rendered = found->second;
    // For centred text, text.x is the middle: with x = 400 and a width of 101 the left edge is 400
    // - 50 = 350. Otherwise text.x is the left edge itself.
    const int x = text.align == TextAlign::Centre ? text.x - rendered.width / 2 : text.x;
    SDL_Rect destination{x, text.y, rendered.width, rendered.height};
    SDL_RenderCopy(renderer_, rendered.texture.get(), nullptr, &destination);
  }

  // Keeps the rendered texts of the last frame only, so that a changing status line does not pile
  // up textures.
  void PruneTextCache(const Frame& frame) {
    // An entry stays only if both its text and its colour occur in the frame; a frame without
    // texts empties the cache. erase returns the next entry, as the erased iterator is no longer
    // valid.
    for (auto it = textCache_.begin(); it != textCache_.end();) {
      bool used = false;
      for (const FrameText& text : frame.texts) used = used || (text.text == it->first.first && text.argb == it->first.second);
      it = used ? std::next(it) : textCache_.erase(it);
    }
  }

  // Whether the event is the user's input to the main window (or a request to close it).
  bool IsInput(const SDL_Event& e) const {
    const Uint32 id = SDL_GetWindowID(window_);
    switch (e.type) {
      case SDL_MOUSEMOTION: return e.motion.windowID == id;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: return e.button.windowID == id;
      case SDL_WINDOWEVENT: return e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_CLOSE;
      // A quit event names no window, yet it counts as input, so it too is held back while a box
      // is open.
      case SDL_QUIT: return true;
      default: return false;
    }
  }

  // Returns true only when *event was filled. False covers events that are ignored and those
  // handled here, such as repaints.
  bool Translate(const SDL_Event& e, WindowEvent* event) {
    const Uint32 id = SDL_GetWindowID(window_);
    switch (e.type) {
      case SDL_MOUSEMOTION:
        // The queue also carries the events of other windows, such as the boxes, so the window's
        // id is compared first.
        if (e.motion.windowID != id) return false;
        *event = WindowEvent{WindowEventType::PointerMove, e.motion.x, e.motion.y};
        return true;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) return false;
        // The pointer is captured while the button is down, so that a drag keeps going when the
        // pointer runs ahead of the window.
        SDL_CaptureMouse(SDL_TRUE);
        dragging_ = true;
        *event = WindowEvent{WindowEventType::PointerDown, e.button.x, e.button.y};
        return true;
      case SDL_MOUSEBUTTONUP:
        if (e.button.windowID != id || e.button.button != SDL_BUTTON_LEFT) return false;
        SDL_CaptureMouse(SDL_FALSE);
        dragging_ = false;
        *event = WindowEvent{WindowEventType::PointerUp, e.button.x, e.button.y};
        return true;
      case SDL_WINDOWEVENT:
        if (e.window.windowID != id) return false;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          *event = WindowEvent{WindowEventType::CloseRequest, 0, 0};
          return true;
        }
        // target_ still holds the last frame, so a copy is enough and the caller need not hear of
        // it.
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) CopyToScreen();
        return false;
      // Present gets a copy of lastFrame_ because it assigns its argument to that member before
      // reading the images and texts.
      case SDL_RENDER_TARGETS_RESET:
        // The off-screen frame lost its contents; compose it again.
        Present(Frame(lastFrame_));
        return false;
      case SDL_QUIT:
        *event = WindowEvent{WindowEventType::CloseRequest, 0, 0};
        return true;
      default:
        return false;
    }
  }

  // Declared first and therefore destroyed last, after the members that hold SDL objects.
  sdl::VideoSession session_;
  std::unique_ptr<sdl::BoxHost> host_;
  std::unique_ptr<DialogBackend> console_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  sdl::Texture target_;
  std::map<std::string, Image> images_;
  std::map<std::pair<std::u16string, uint32_t>, RenderedText> textCache_;
  sdl::Font font_;
  sdl::Cursor hand_;
  sdl::Cursor wait_;
  Frame lastFrame_;
  int width_ = 0;
  int height_ = 0;
  bool dragging_ = false;
};

// Keeps the font choosers rather than faces: they are called for each new window, so each window
// gets the faces that are current then.
class SdlWindowBackend final : public WindowBackend {
 public:
  SdlWindowBackend(std::function<FontFace()> chooseFont, std::function<FontFace()> chooseBoxFont,
                   const Resources* resources)
      : chooseFont_(std::move(chooseFont)), chooseBoxFont_(std::move(chooseBoxFont)), resources_(resources) {}

  // An empty chooser stands for an empty face, which Build takes as a window without text.
  std::unique_ptr<MainWindow> CreateMainWindow(const MainWindowLayout& layout) override {
    return SdlMainWindow::Create(layout, chooseFont_ ? chooseFont_() : FontFace{},
                                 chooseBoxFont_ ? chooseBoxFont_() : FontFace{}, resources_);
  }

 private:
  std::function<FontFace()> chooseFont_;
  std::function<FontFace()> chooseBoxFont_;
  const Resources* resources_;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeSdlWindowBackend(std::function<FontFace()> chooseFont,
                                                    std::function<FontFace()> chooseBoxFont,
                                                    const Resources* resources) {
  return std::make_unique<SdlWindowBackend>(std::move(chooseFont), std::move(chooseBoxFont), resources);
}

}  // namespace twk
