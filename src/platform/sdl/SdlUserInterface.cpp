#include "platform/sdl/SdlUserInterface.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdlib>

#include "platform/sdl/FontconfigCatalog.h"
#include "platform/sdl/SdlDialogs.h"
#include "platform/sdl/SdlWindow.h"

namespace twk {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

std::unique_ptr<SdlUserInterface> SdlUserInterface::Open(std::function<FontFace()> mainWindowFont,
                                                         std::function<FontFace()> dialogFont, std::string* failure) {
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    *failure = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return nullptr;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    *failure = std::string("SDL_Init failed: ") + SDL_GetError();
    return nullptr;
  }
  if (TTF_Init() != 0) {
    *failure = std::string("TTF_Init failed: ") + TTF_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  std::unique_ptr<SdlUserInterface> ui(new SdlUserInterface());
  ui->windows_ = MakeSdlWindowBackend(std::move(mainWindowFont));
  ui->dialogs_ = MakeSdlDialogBackend(std::move(dialogFont));
  ui->fonts_ = MakeFontconfigCatalog();
  return ui;
}

SdlUserInterface::~SdlUserInterface() {
  windows_.reset();
  dialogs_.reset();
  TTF_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace twk
