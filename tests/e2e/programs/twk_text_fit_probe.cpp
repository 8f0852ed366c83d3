// Lays out every text of the main window in every language with the font the window draws with,
// and reports each that runs past its area.
//
//   twk_text_fit_probe     prints "overflow LANGUAGE: TEXT (W of M px)" for each text that does not
//                          fit, then "checked N texts in L languages"; exits 1 when any overflowed
#include <SDL_ttf.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "FontProbe.h"
#include "base/Text.h"
#include "fakes/MainWindowTexts.h"
#include "platform/FontCatalog.h"
#include "platform/Platform.h"
#include "platform/sdl/FontconfigCatalog.h"
#include "platform/sdl/SdlSupport.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"

int main() {
  using namespace twk;
  const std::unique_ptr<FontCatalog> catalog = test::StartFontProbe();
  if (!catalog) return 2;

  int checked = 0;
  int overflowed = 0;
  const std::vector<std::string> languages = GetLanguageNames();
  for (const std::string& language : languages) {
    SelectLanguage(language);
    ResetFontsForTesting();
    sdl::Font font = sdl::OpenFont(ChooseMainWindowFont());
    if (!font) {
      std::cerr << "no font for " << language << ": " << TTF_GetError() << "\n";
      return 2;
    }
    const auto measure = [&font](const std::u16string& text) {
      int width = 0;
      int height = 0;
      return TTF_SizeUTF8(font.get(), Narrow(text).c_str(), &width, &height) == 0 ? width : -1;
    };
    for (const std::u16string& status : test::StatusTextsOfARun()) {
      for (const test::FittedText& fitted : test::ComposeMainWindowTexts(status, measure)) {
        ++checked;
        const int width = measure(fitted.text);
        if (width > fitted.maxWidth) {
          ++overflowed;
          std::cout << "overflow " << language << ": " << Narrow(fitted.text) << " (" << width << " of "
                    << fitted.maxWidth << " px)\n";
        }
      }
    }
  }
  std::cout << "checked " << checked << " texts in " << languages.size() << " languages\n";
  TTF_Quit();
  return overflowed == 0 ? 0 : 1;
}
