#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DialogBackend.h"

namespace twk {

// The toolkit side of the main window. GuiManager (src/ui/) owns the GUI thread, its message
// queue, the progress arithmetic, the hit tests and the composition of every frame; a backend only
// creates the window, shows frames it is handed, reports what the user does and asks the window's
// own confirmations. Implementations: platform/console (a terminal), platform/sdl (a skinned
// window), and recording fakes in tests.
//
// Threads: WindowBackend::CreateMainWindow and every MainWindow call are made on the GUI thread
// only, the thread that created the window; the window is destroyed there too.

struct PixelSize {
  int width = 0;
  int height = 0;
};

// Window pixels from the top-left corner; right and bottom are excluded.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// One image resource (type "PNG") drawn into a frame, scaled to the destination with
// nearest-neighbour sampling (a destination of the image's own size draws it unscaled).
struct FrameImage {
  std::string image;
  PixelRect destination;
};

enum class TextAlign { Left, Centre };

// One single-line, unwrapped, anti-aliased text. The anchor is the top of the text; Left puts the
// text's left edge at x, Centre its middle.
struct FrameText {
  std::u16string text;
  int x = 0;
  int y = 0;
  TextAlign align = TextAlign::Left;
  uint32_t argb = 0xFF000000;
};

// A complete frame, drawn in order (images, then texts) off-screen and shown in one step so that
// the window never shows half a frame.
struct Frame {
  std::vector<FrameImage> images;
  std::vector<FrameText> texts;
  // What the frame shows, for backends that draw no pictures (a terminal).
  int32_t progressTotal = 0;  // per mille, 0..1000
  std::u16string statusText;
  // A question of the run (not one of the window's own) is open on the workflow thread. A window
  // draws as usual; a terminal leaves its lines to the question until a frame clears this.
  bool questionOpen = false;
};

struct RgbColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// How the main window is made. The backend loads every image named here once, at creation.
struct MainWindowLayout {
  std::u16string title;
  std::vector<std::string> images;  // image resources ("PNG") that frames may name
  std::string background;           // one of images; its size is the window's size
  PixelSize fallbackSize{500, 500}; // the size when the background cannot be loaded
  RgbColour transparentKey{236, 0, 140};  // pixels of this colour are see-through
  int regionInset = 1;              // pixels cut off on every side of the window's shape
};

enum class WindowEventType {
  PointerDown,  // left button pressed at (x, y)
  PointerUp,    // left button released at (x, y)
  PointerMove,  // pointer moved to (x, y)
  CloseRequest, // the user asked to close the window by other means (window manager, Ctrl+C):
                // handled exactly like a click on the close mark
  ConfirmationAnswered,  // the confirmation opened by OpenConfirmation was answered (answer)
};

struct WindowEvent {
  WindowEventType type = WindowEventType::PointerMove;
  int x = 0;  // window coordinates; a pointer captured outside the window may give values out of
  int y = 0;  // the window's range, negative ones too
  DialogResult answer = DialogResult::No;  // ConfirmationAnswered: Yes or No
};

enum class PointerShape { Hand, Wait };

class MainWindow {
 public:
  // Destroys the window.
  virtual ~MainWindow() = default;

  // The size of a loaded image, or nothing when it was missing or could not be decoded (frames
  // naming it draw nothing for it).
  virtual std::optional<PixelSize> ImageSize(const std::string& image) const = 0;
  // Whether the window has a font to draw texts with; without one, frames carry no texts.
  virtual bool HasFont() const = 0;
  // The width in pixels text takes when the window draws it; negative when the window cannot
  // tell (the default), and then texts are drawn as they are.
  virtual int TextWidth(const std::u16string& text) const {
    (void)text;
    return -1;
  }

  // Centres the window on the screen and makes it visible. The window is created hidden at (0, 0).
  virtual void Show() = 0;
  // Shows a complete frame.
  virtual void Present(const Frame& frame) = 0;

  // Waits up to timeoutMilliseconds for the next user event; false when none came in that time.
  // Must return within the time limit: the GUI thread serves its message queue between calls.
  virtual bool NextEvent(int timeoutMilliseconds, WindowEvent* event) = 0;

  virtual void SetPointerShape(PointerShape shape) = 0;
  // The window's top-left corner on the screen, and moving it (dragging). A backend without a
  // screen position answers (0, 0) and ignores moves.
  virtual void Position(int* left, int* top) const = 0;
  virtual void MoveTo(int left, int top) = 0;

  // The window's own modal question (the quit and cancel confirmations): owned by the window,
  // blocks the GUI thread until answered. Closing the box counts as No.
  virtual DialogResult Ask(const MessageBoxRequest& request) = 0;

  // The same question without blocking: the window keeps being served and painted while it is
  // open, and the answer arrives as one ConfirmationAnswered event: Yes, or No when the box was
  // closed, also when a question of the run reached the window while it was open (that question
  // takes its place). While it is open the window reports no pointer or close events. False when
  // the backend can only ask modally; the caller then uses Ask.
  virtual bool OpenConfirmation(const MessageBoxRequest& request) {
    (void)request;
    return false;
  }
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // Creates the main window, hidden, at (0, 0). Returns nullptr when no window can be had; the
  // run then goes on without one.
  virtual std::unique_ptr<MainWindow> CreateMainWindow(const MainWindowLayout& layout) = 0;
};

}  // namespace twk
