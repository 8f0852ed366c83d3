#include "platform/win32/Win32Dpi.h"

namespace twk {
namespace {

constexpr unsigned kBaseDpi = 96;

// Newer systems only (Windows 10 1607): looked up, not linked.
template <typename Function>
Function User32Function(const char* name) {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

unsigned DpiOf(HWND window) {
  using ForWindow = UINT(WINAPI*)(HWND);
  using ForSystem = UINT(WINAPI*)();
  static const ForWindow forWindow = User32Function<ForWindow>("GetDpiForWindow");
  static const ForSystem forSystem = User32Function<ForSystem>("GetDpiForSystem");
  UINT dpi = 0;
  if (window != nullptr && forWindow != nullptr) dpi = forWindow(window);
  if (dpi == 0 && forSystem != nullptr) dpi = forSystem();
  if (dpi == 0) {
    if (HDC screen = ::GetDC(nullptr)) {
      dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSY));
      ::ReleaseDC(nullptr, screen);
    }
  }
  return dpi > 0 ? dpi : kBaseDpi;
}

int ArtworkScaleFor(unsigned dpi) {
  const int scale = static_cast<int>((dpi + kBaseDpi / 2 - 1) / kBaseDpi);
  return scale > 1 ? scale : 1;
}

FontFace FaceAtDpi(FontFace face, unsigned dpi) {
  // Without a size the face is drawn at 8 points, as Win32Font draws it.
  if (face.pixelHeight <= 0 && face.points <= 0) face.points = 8;
  if (face.pixelHeight > 0) face.pixelHeight = ::MulDiv(face.pixelHeight, static_cast<int>(dpi), kBaseDpi);
  if (face.points > 0) face.points = ::MulDiv(face.points, static_cast<int>(dpi), kBaseDpi);
  return face;
}

}  // namespace twk
