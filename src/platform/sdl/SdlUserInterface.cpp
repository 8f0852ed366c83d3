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
  explicit SdlUserInterface(const GraphicalInterfaceFonts& fonts)
      : windows_(MakeSdlWindowBackend(fonts.mainWindow)),
        dialogs_(MakeSdlDialogBackend(fonts.dialogs)),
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

struct Registration {
  Registration() { RegisterGraphicalInterface(&OpenSdlUserInterface); }
} g_registration;

}  // namespace

std::unique_ptr<GraphicalInterface> OpenSdlUserInterface(const GraphicalInterfaceFonts& fonts, std::string* failure) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    *failure = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *failure = std::string("SDL_Init failed: ") + SDL_GetError();
    return nullptr;
  }
  if (TTF_Init() != 0) {
    *failure = std::string("TTF_Init failed: ") + TTF_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  return std::make_unique<SdlUserInterface>(fonts);
}

}  // namespace twk
