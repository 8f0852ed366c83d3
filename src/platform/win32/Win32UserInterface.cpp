#include "platform/win32/Win32UserInterface.h"

#include <windows.h>

#include "platform/DialogBackend.h"
#include "platform/WindowBackend.h"
#include "platform/win32/Win32Dialogs.h"
#include "platform/win32/Win32FontCatalog.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Window.h"

namespace twk {
namespace {

class Win32UserInterface final : public GraphicalInterface {
 public:
  Win32UserInterface(const GraphicalInterfaceFonts& fonts, const Resources* resources)
      : windows_(MakeWin32WindowBackend(fonts.mainWindow, fonts.dialogs, resources)),
        dialogs_(MakeWin32DialogBackend(fonts.dialogs)),
        fonts_(MakeWin32FontCatalog()) {}

  // These pointers stay owned by this object and are valid only as long as it lives.
  WindowBackend* Windows() override { return windows_.get(); }
  DialogBackend* Dialogs() override { return dialogs_.get(); }
  FontCatalog* Fonts() override { return fonts_.get(); }

 private:
  std::unique_ptr<WindowBackend> windows_;
  std::unique_ptr<DialogBackend> dialogs_;
  std::unique_ptr<FontCatalog> fonts_;
};

// A service's window station shows nothing to anyone.
bool DesktopVisible() {
  USEROBJECTFLAGS flags{};
  HWINSTA station = ::GetProcessWindowStation();
  // When the station cannot be asked, the desktop counts as visible; the trial window in
  // OpenWin32UserInterface still catches one that refuses windows.
  if (station == nullptr || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

struct Registration {
  Registration() { RegisterGraphicalInterface(GraphicalToolkit{"win32", &OpenWin32UserInterface, &DesktopVisible}); }
} g_registration;

}  // namespace

std::unique_ptr<GraphicalInterface> OpenWin32UserInterface(const GraphicalInterfaceFonts& fonts,
                                                           const Resources* resources, std::string* failure) {
  // A desktop without a display driver (Wine without an X server) refuses every window.
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) {
    *failure = "no window can be made on this desktop: " + SystemErrorText(::GetLastError());
    return nullptr;
  }
  ::DestroyWindow(probe);
  return std::make_unique<Win32UserInterface>(fonts, resources);
}

}  // namespace twk
