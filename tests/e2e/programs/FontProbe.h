#pragma once

// The start of the programs that lay texts out with the fonts the run would choose: the font
// library, the installed fonts and the lexicon, as the updater sets them up.
#include <SDL_ttf.h>

#include <iostream>
#include <memory>

#include "platform/FontCatalog.h"
#include "platform/Platform.h"
#include "platform/sdl/FontconfigCatalog.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"

namespace twk::test {

// The catalog the fonts are chosen from, which must live while texts are laid out; nothing (and
// the reason on standard error) when the font library cannot start.
inline std::unique_ptr<FontCatalog> StartFontProbe() {
  if (TTF_Init() != 0) {
    std::cerr << "TTF_Init failed: " << TTF_GetError() << "\n";
    return nullptr;
  }
  std::unique_ptr<FontCatalog> catalog = MakeFontconfigCatalog();
  const Resources* resources = DefaultPlatform().resources;
  UseFontSources(catalog.get(), resources);
  InitializeLocalization(resources);
  return catalog;
}

}  // namespace twk::test
