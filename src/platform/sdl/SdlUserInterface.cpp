#include "platform/sdl/SdlUserInterface.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdlib>

#include "platform/DialogBackend.h"
#include "platform/WindowBackend.h"
#include "platform/sdl/FontconfigCatalog.h"
#include "platform/sdl/SdlDialogs.h"
#include "platform/sdl/SdlWindow.h"

namespace twk {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

class SdlUserInterface final : public GraphicalInterface {
 public:
  SdlUserInterface(const GraphicalInterfaceFonts& fonts, const Resources* resources)
      : windows_(MakeSdlWindowBackend(fonts.mainWindow, fonts.dialogs, resources)),
        dialogs_(MakeSdlDialogBackend(fonts.dialogs, resources)),
        fonts_(MakeFontconfigCatalog()) {}

  ~SdlUserInterface() override {
    windows_.reset();
    dialogs_.reset();
    TTF_Quit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  WindowBackend* Windows() override { return windows_.get(); }
  DialogBackend* Dialogs() override { return dialogs_.get(); }
  FontCatalog* Fonts() override { return fonts_.get(); }

 private:
  std::unique_ptr<WindowBackend> windows_;
  std::unique_ptr<DialogBackend> dialogs_;
  std::unique_ptr<FontCatalog> fonts_;
};

bool DisplayNamed() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

struct Registration {
  Registration() { RegisterGraphicalInterface(GraphicalToolkit{"sdl", &OpenSdlUserInterface, &DisplayNamed}); }
} g_registration;

}  // namespace

std::unique_ptr<GraphicalInterface> OpenSdlUserInterface(const GraphicalInterfaceFonts& fonts,
                                                         const Resources* resources, std::string* failure) {
  // The display named by the session, through its own protocol: X11 when DISPLAY is set (a
  // Wayland session runs X clients too, and only X gives the window its shape), else Wayland.
  // SDL is never left to pick another driver, which would give no window a player can see.
  const char* driver = Set("DISPLAY") ? "x11" : Set("WAYLAND_DISPLAY") ? "wayland" : nullptr;
  if (driver == nullptr) {
    *failure = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return nullptr;
  }
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
  // SIGINT and SIGTERM are the program's own to handle (a termination request, the console's
  // quit), not SDL's quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A box closed by the window manager is not the end of the run.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *failure = std::string("the ") + driver + " display cannot be opened: " + SDL_GetError();
    return nullptr;
  }
  if (TTF_Init() != 0) {
    *failure = std::string("TTF_Init failed: ") + TTF_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlUserInterface>(fonts, resources);
}

}  // namespace twk
