#include "platform/win32/Win32Window.h"

#include <wincodec.h>
#include <windowsx.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Log.h"
#include "platform/Resources.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/win32/Win32Dialogs.h"
#include "platform/win32/Win32Dpi.h"
#include "platform/win32/Win32FontCatalog.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Win32Window";
constexpr wchar_t kClassName[] = L"TARNWICK.MAIN";
// Larger images are refused rather than decoded: the artwork is a few hundred pixels wide.
constexpr UINT kMaxImageSide = 4096;

// Set as the last step of Build and cleared first in the destructor, so a reader gets either a
// finished window or null; atomic because other threads may ask.
std::atomic<HWND> g_mainWindow{nullptr};

// Releases a COM interface when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  // For calls that hand out a new reference. Use it only while the pointer is null: an interface
  // already held would be overwritten without its Release.
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Premultiplied blue, green, red, alpha, in rows from the top.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Gives no bitmap on any failure. The stream reads straight from bytes without a copy, so that
// memory must stay valid until CopyPixels has run; the COM objects are released on each way out.
std::optional<Bitmap> DecodePng(IWICImagingFactory* factory, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 0x7FFFFFFF) return std::nullopt;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
  Com<IWICFormatConverter> converter;
  if (FAILED(factory->CreateStream(stream.Out())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                          static_cast<DWORD>(bytes.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out())) ||
      FAILED(decoder->GetFrame(0, frame.Out())) || FAILED(factory->CreateFormatConverter(converter.Out())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return std::nullopt;
  }
  UINT width = 0;
  UINT height = 0;
  // The side limit also keeps the byte count below in range: 4096 * 4096 * 4 is 64 MiB, well
  // within a UINT.
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    return std::nullopt;
  }
  Bitmap bitmap;
  bitmap.width = static_cast<int>(width);
  bitmap.height = static_cast<int>(height);
  bitmap.pixels.resize(size_t{width} * height);
  if (FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4, reinterpret_cast<BYTE*>(bitmap.pixels.data())))) {
    return std::nullopt;
  }
  return bitmap;
}

// source over destination, both premultiplied.
uint32_t Over(uint32_t source, uint32_t destination) {
  const uint32_t alpha = source >> 24;
  if (alpha == 255) return source;
  if (alpha == 0) return destination;
  // Premultiplied colour already carries its alpha, so only the destination is scaled, by what the
  // source leaves uncovered.
  const uint32_t keep = 255 - alpha;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t s = (source >> shift) & 0xFF;
    const uint32_t d = (destination >> shift) & 0xFF;
    // Adding 127 rounds to the nearest value. With alpha 128, s = 100 and d = 200, keep is 127 and
    // the sum is 100 + (25400 + 127) / 255 = 200. The cap stops a source whose colour exceeds its
    // alpha from spilling into the next channel.
    out |= std::min<uint32_t>(255, s + (d * keep + 127) / 255) << shift;
  }
  return out;
}

// Division that rounds towards negative infinity: a pointer captured left of the window stays left of it.
int FloorDivide(int value, int divisor) { return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor); }

bool RegisterWindowClass(HINSTANCE module, WNDPROC procedure) {
  // The class is registered once per process; later callers get the first attempt's result, a
  // failure included.
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [&] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // An own device context: the window keeps the one it was given for its whole life.
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = module;
    windowClass.hIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(kWindowIconId), IMAGE_ICON,
                                                        ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    windowClass.hIconSm = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(kWindowIconId), IMAGE_ICON,
                                                          ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windowClass.lpszClassName = kClassName;
    registered = ::RegisterClassExW(&windowClass) != 0;
    if (!registered) TWK_LOG(Error, kUnit) << "RegisterClassExW failed: " << SystemErrorText(::GetLastError());
  });
  return registered;
}

class Win32MainWindow final : public MainWindow {
 public:
  static std::unique_ptr<Win32MainWindow> Create(const MainWindowLayout& layout, const FontFace& face,
                                                 const FontFace& boxFace, const Resources* resources) {
    std::unique_ptr<Win32MainWindow> window(new Win32MainWindow(boxFace));
    if (!window->Build(layout, face, resources)) return nullptr;
    return window;
  }

  ~Win32MainWindow() override {
    g_mainWindow.store(nullptr);
    if (window_ != nullptr) {
      if (::GetCapture() == window_) ::ReleaseCapture();
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);
    }
    ReleaseSurface();
    font_.reset();
    if (comReady_) ::CoUninitialize();
  }

  std::optional<PixelSize> ImageSize(const std::string& image) const override {
    auto found = images_.find(image);
    if (found == images_.end()) return std::nullopt;
    return PixelSize{found->second.width, found->second.height};
  }

  bool HasFont() const override { return font_ != nullptr && font_->Handle() != nullptr; }

  // Measured as Present draws it: in the font at the window's scale, on the frame's own device
  // context, then given back in the artwork's pixels (rounded up, so that a text said to fit does).
  int TextWidth(const std::u16string& text) const override {
    if (!HasFont() || frameDc_ == nullptr) return -1;
    if (text.empty()) return 0;
    HGDIOBJ previous = ::SelectObject(frameDc_, font_->Handle());
    SIZE size{};
    const BOOL measured = ::GetTextExtentPoint32W(frameDc_, reinterpret_cast<const wchar_t*>(text.data()),
                                                  static_cast<int>(text.size()), &size);
    ::SelectObject(frameDc_, previous);
    if (!measured) return -1;
    return (static_cast<int>(size.cx) + scale_ - 1) / scale_;
  }

  void Show() override {
    RECT frame{};
    ::GetWindowRect(window_, &frame);
    // The window waits at (0, 0), so this centres it.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - frame.right) / 2;
    // A window 600 pixels high on a screen of 1080 gets y = (1080 - 600) / 2 = 240.
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - frame.bottom) / 2;
    ::SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    ::UpdateWindow(window_);
  }

  void Present(const Frame& frame) override {
    lastFrame_ = frame;
    std::fill(pixels_, pixels_ + static_cast<size_t>(DeviceWidth()) * static_cast<size_t>(DeviceHeight()), 0xFF000000u);
    for (const FrameImage& image : frame.images) {
      auto found = images_.find(image.image);
      if (found == images_.end()) continue;
      const PixelRect& to = image.destination;
      Draw(found->second, PixelRect{to.left * scale_, to.top * scale_, to.right * scale_, to.bottom * scale_});
    }
    // GDI draws into the same pixels, after the images.
    if (HasFont() && !frame.texts.empty()) {
      HGDIOBJ previous = ::SelectObject(frameDc_, font_->Handle());
      ::SetBkMode(frameDc_, TRANSPARENT);
      for (const FrameText& text : frame.texts) {
        if (text.text.empty()) continue;
        ::SetTextColor(frameDc_, RGB((text.argb >> 16) & 0xFF, (text.argb >> 8) & 0xFF, text.argb & 0xFF));
        ::SetTextAlign(frameDc_, TA_TOP | TA_NOUPDATECP | (text.align == TextAlign::Centre ? TA_CENTER : TA_LEFT));
        ::TextOutW(frameDc_, text.x * scale_, text.y * scale_, reinterpret_cast<const wchar_t*>(text.text.data()),
                   static_cast<int>(text.text.size()));
      }
      ::SelectObject(frameDc_, previous);
    }
    ::GdiFlush();
    CopyToScreen();
  }

  bool NextEvent(int timeoutMilliseconds, WindowEvent* event) override {
    // A timeout of zero or less only polls: waiting messages are handled, then the call returns.
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
    for (;;) {
      MSG message;
      // Pumping stops as soon as one event is queued, so the remaining messages wait for the next
      // call. The null window takes in messages for all windows of this thread.
      while (events_.empty() && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (!events_.empty()) {
        *event = events_.front();
        events_.pop_front();
        return true;
      }
      // Messages that yield no event do not restart the wait: with 50 ms allowed and 20 ms gone,
      // the next wait is 30 ms. The check against the deadline also keeps the unsigned difference
      // from wrapping.
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline) return false;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  void SetPointerShape(PointerShape shape) override {
    cursor_ = shape == PointerShape::Hand ? hand_ : wait_;
    // Set at once, because WM_SETCURSOR comes only with mouse input and a resting pointer would
    // keep its old shape.
    if (cursor_ != nullptr && ::GetCursor() != cursor_) ::SetCursor(cursor_);
  }

  // In the artwork's pixels, as the pointer's positions are: a drag moves the window by as much as
  // the pointer moved.
  void Position(int* left, int* top) const override {
    RECT frame{};
    ::GetWindowRect(window_, &frame);
    *left = FloorDivide(frame.left, scale_);
    *top = FloorDivide(frame.top, scale_);
  }

  void MoveTo(int left, int top) override {
    ::SetWindowPos(window_, nullptr, left * scale_, top * scale_, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  DialogResult Ask(const MessageBoxRequest& request) override {
    // Giving up the capture sends WM_CAPTURECHANGED while pressed_ is still true, which queues a
    // PointerUp at (-1, -1): a running drag is ended before the box opens.
    if (::GetCapture() == window_) ::ReleaseCapture();
    bool shown = false;
    const DialogResult answer = ShowWin32MessageBox(window_, request, boxFace_, &shown);
    // Whatever is not a clear Yes counts as No, here and on the console.
    if (shown) return answer == DialogResult::Yes ? DialogResult::Yes : DialogResult::No;
    TWK_LOG(Warning, kUnit) << "Asking the confirmation on the console.";
    if (!console_) console_ = MakeConsoleDialogs();
    return console_->ShowMessageBox(request) == DialogResult::Yes ? DialogResult::Yes : DialogResult::No;
  }

 private:
  explicit Win32MainWindow(const FontFace& boxFace) : boxFace_(boxFace) {}

  bool Build(const MainWindowLayout& layout, const FontFace& face, const Resources* resources) {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    if (!RegisterWindowClass(module, &Procedure)) return false;
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    comReady_ = SUCCEEDED(com);
    LoadImages(layout, resources);
    auto background = images_.find(layout.background);
    width_ = background != images_.end() ? background->second.width : layout.fallbackSize.width;
    height_ = background != images_.end() ? background->second.height : layout.fallbackSize.height;

    scale_ = FittingScale(ArtworkScaleFor(DpiOf(nullptr)), nullptr);
    window_ = ::CreateWindowExW(WS_EX_LAYERED, kClassName, reinterpret_cast<const wchar_t*>(layout.title.c_str()), WS_POPUP,
                                0, 0, DeviceWidth(), DeviceHeight(), nullptr, nullptr, module, this);
    if (window_ == nullptr) {
      TWK_LOG(Error, kUnit) << "CreateWindowExW failed: " << SystemErrorText(::GetLastError());
      return false;
    }
    const RgbColour key = layout.transparentKey;
    if (!::SetLayeredWindowAttributes(window_, RGB(key.red, key.green, key.blue), 255, LWA_COLORKEY | LWA_ALPHA)) {
      TWK_LOG(Warning, kUnit) << "SetLayeredWindowAttributes failed: " << SystemErrorText(::GetLastError());
    }
    inset_ = layout.regionInset;
    face_ = face;
    if (!BuildSurface()) return false;
    hand_ = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));  // IDC_HAND
    wait_ = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
    cursor_ = wait_;
    g_mainWindow.store(window_);
    return true;
  }

  int DeviceWidth() const { return width_ * scale_; }
  int DeviceHeight() const { return height_ * scale_; }

  // What depends on the scale: the region, the off-screen bitmap the frames are composed in at the
  // window's own size, and the font at the scale's size.
  bool BuildSurface() {
    const int inset = inset_ * scale_;
    if (HRGN region = ::CreateRectRgn(inset, inset, DeviceWidth() - inset, DeviceHeight() - inset)) {
      // The window owns the region from here on.
      if (!::SetWindowRgn(window_, region, FALSE)) ::DeleteObject(region);
    }
    ReleaseSurface();
    HDC windowDc = ::GetDC(window_);
    frameDc_ = ::CreateCompatibleDC(windowDc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = DeviceWidth();
    info.bmiHeader.biHeight = -DeviceHeight();  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    frameBitmap_ = ::CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(window_, windowDc);
    if (frameDc_ == nullptr || frameBitmap_ == nullptr || bits == nullptr) {
      TWK_LOG(Error, kUnit) << "No off-screen bitmap: " << SystemErrorText(::GetLastError());
      return false;
    }
    pixels_ = static_cast<uint32_t*>(bits);
    previousBitmap_ = ::SelectObject(frameDc_, frameBitmap_);
    font_.reset();
    if (!face_.Empty()) {
      font_ = std::make_unique<Win32Font>(FaceAtDpi(face_, 96 * static_cast<unsigned>(scale_)));
      if (font_->Handle() == nullptr) TWK_LOG(Warning, kUnit) << "Font not created: " << face_.family;
    }
    return true;
  }

  void ReleaseSurface() {
    if (frameDc_ != nullptr) {
      ::SelectObject(frameDc_, previousBitmap_);
      ::DeleteDC(frameDc_);
      frameDc_ = nullptr;
    }
    if (frameBitmap_ != nullptr) ::DeleteObject(frameBitmap_);
    frameBitmap_ = nullptr;
    pixels_ = nullptr;
  }

  // The scale, or a smaller one where the window would not fit the monitor's work area (the
  // primary monitor's without a rectangle on the monitor).
  int FittingScale(int scale, const RECT* on) const {
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const POINT origin{0, 0};
    HMONITOR handle = on != nullptr ? ::MonitorFromRect(on, MONITOR_DEFAULTTONEAREST) : ::MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    if (handle != nullptr && ::GetMonitorInfoW(handle, &monitor)) work = monitor.rcWork;
    while (scale > 1 && (width_ * scale > work.right - work.left || height_ * scale > work.bottom - work.top)) --scale;
    return scale;
  }

  // The window moved to a monitor of another DPI: it takes the scale of that one.
  void Rescale(unsigned dpi, const RECT& suggested) {
    const int scale = FittingScale(ArtworkScaleFor(dpi), &suggested);
    if (scale == scale_) return;
    scale_ = scale;
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, DeviceWidth(), DeviceHeight(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (BuildSurface()) Present(lastFrame_);
  }

  void LoadImages(const MainWindowLayout& layout, const Resources* resources) {
    Com<IWICImagingFactory> factory;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(factory.Out())))) {
      TWK_LOG(Error, kUnit) << "No imaging component: the window shows no images.";
      return;
    }
    for (const std::string& name : layout.images) {
      std::optional<std::string_view> bytes = resources != nullptr ? resources->Find(name, "PNG") : std::nullopt;
      std::optional<Bitmap> bitmap = bytes ? DecodePng(factory.Get(), *bytes) : std::nullopt;
      if (!bitmap) {
        TWK_LOG(Warning, kUnit) << "Image not loaded: " << name;
        continue;
      }
      images_[name] = std::move(*bitmap);
    }
  }

  // Nearest-neighbour: each destination pixel takes the source pixel under its centre.
  void Draw(const Bitmap& image, const PixelRect& to) {
    const int width = to.Width();
    const int height = to.Height();
    if (width <= 0 || height <= 0) return;
    const int left = std::max(to.left, 0);
    const int right = std::min(to.right, DeviceWidth());
    const int top = std::max(to.top, 0);
    const int bottom = std::min(to.bottom, DeviceHeight());
    for (int y = top; y < bottom; ++y) {
      const int64_t sy = ((int64_t{y - to.top} * 2 + 1) * image.height) / (int64_t{height} * 2);
      const uint32_t* row = image.pixels.data() + sy * image.width;
      uint32_t* out = pixels_ + static_cast<size_t>(y) * static_cast<size_t>(DeviceWidth());
      for (int x = left; x < right; ++x) {
        const int64_t sx = ((int64_t{x - to.left} * 2 + 1) * image.width) / (int64_t{width} * 2);
        out[x] = Over(row[sx], out[x]);
      }
    }
  }

  void CopyToScreen() {
    HDC dc = ::GetDC(window_);
    if (dc == nullptr) return;
    ::BitBlt(dc, 0, 0, DeviceWidth(), DeviceHeight(), frameDc_, 0, 0, SRCCOPY);
    ::ReleaseDC(window_, dc);
  }

  void Push(WindowEventType type, LPARAM position) {
    events_.push_back(
        WindowEvent{type, FloorDivide(GET_X_LPARAM(position), scale_), FloorDivide(GET_Y_LPARAM(position), scale_)});
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window_, &paint);
        if (dc != nullptr) ::BitBlt(dc, 0, 0, DeviceWidth(), DeviceHeight(), frameDc_, 0, 0, SRCCOPY);
        ::EndPaint(window_, &paint);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_MOUSEMOVE:
        Push(WindowEventType::PointerMove, lParam);
        return 0;
      case WM_LBUTTONDOWN:
        // Captured while the button is down, so that a drag goes on outside the window.
        ::SetCapture(window_);
        pressed_ = true;
        Push(WindowEventType::PointerDown, lParam);
        return 0;
      case WM_LBUTTONUP:
        pressed_ = false;
        if (::GetCapture() == window_) ::ReleaseCapture();
        Push(WindowEventType::PointerUp, lParam);
        return 0;
      case WM_CAPTURECHANGED:
        // Another window took the pointer while the button was down (a box opened over this
        // one): the release will never come here, so the drag ends now, as a release outside
        // every area of the window.
        if (pressed_ && reinterpret_cast<HWND>(lParam) != window_) {
          pressed_ = false;
          events_.push_back(WindowEvent{WindowEventType::PointerUp, -1, -1});
        }
        return 0;
      case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT && cursor_ != nullptr) {
          ::SetCursor(cursor_);
          return TRUE;
        }
        break;
      case WM_DPICHANGED:
        Rescale(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
      case WM_CLOSE:
        // Alt+F4 and the task bar's close: the same question as the close mark.
        events_.push_back(WindowEvent{WindowEventType::CloseRequest, 0, 0});
        return 0;
      default:
        break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      // Stored already here because Handle passes window_ to DefWindowProcW while CreateWindowExW
      // is still running.
      self->window_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE or after the destructor has cleared the user data find
    // no object and get the default handling.
    return self != nullptr ? self->Handle(message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
  }

  FontFace boxFace_;
  HWND window_ = nullptr;
  HDC frameDc_ = nullptr;
  HBITMAP frameBitmap_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  uint32_t* pixels_ = nullptr;
  int width_ = 0;   // the artwork's size
  int height_ = 0;
  int scale_ = 1;   // the whole factor the artwork is drawn at on the window's monitor
  int inset_ = 0;
  FontFace face_;
  Frame lastFrame_;
  bool comReady_ = false;
  bool pressed_ = false;  // the left button went down here and has not come up
  std::map<std::string, Bitmap> images_;
  std::unique_ptr<Win32Font> font_;
  HCURSOR hand_ = nullptr;
  HCURSOR wait_ = nullptr;
  // Either hand_ or wait_; null when that cursor could not be loaded, and then the shape is left
  // alone.
  HCURSOR cursor_ = nullptr;
  // Filled by the window procedure and emptied by NextEvent, oldest first.
  std::deque<WindowEvent> events_;
  // Made only when a message box could not be shown, then kept for later questions.
  std::unique_ptr<DialogBackend> console_;
};

class Win32WindowBackend final : public WindowBackend {
 public:
  Win32WindowBackend(std::function<FontFace()> chooseFont, std::function<FontFace()> chooseBoxFont,
                     const Resources* resources)
      : chooseFont_(std::move(chooseFont)), chooseBoxFont_(std::move(chooseBoxFont)), resources_(resources) {}

  std::unique_ptr<MainWindow> CreateMainWindow(const MainWindowLayout& layout) override {
    return Win32MainWindow::Create(layout, chooseFont_ ? chooseFont_() : FontFace{},
                                   chooseBoxFont_ ? chooseBoxFont_() : FontFace{}, resources_);
  }

 private:
  std::function<FontFace()> chooseFont_;
  std::function<FontFace()> chooseBoxFont_;
  const Resources* resources_;
};

}  // namespace

HWND Win32MainWindowHandle() { return g_mainWindow.load(); }

std::unique_ptr<WindowBackend> MakeWin32WindowBackend(std::function<FontFace()> chooseFont,
                                                      std::function<FontFace()> chooseBoxFont,
                                                      const Resources* resources) {
  return std::make_unique<Win32WindowBackend>(std::move(chooseFont), std::move(chooseBoxFont), resources);
}

}  // namespace twk
