// Lays out every text a message box may show, in every language, as the SDL box lays it out in the
// face the run gives its boxes, and reports each box that does not fit: a line wider than the
// box's text width or running past the box, a box larger than a small screen, a character lost in
// the wrapping or missing from the face.
//
//   twk_box_fit_probe      prints "overflow LANGUAGE: TEXT: WHAT" for each such box, then
//                          the largest box of each language and "checked N boxes in L
//                          languages"; exits 1 when any did not fit
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "FontProbe.h"
#include "base/Text.h"
#include "fakes/BoxTexts.h"
#include "platform/FontCatalog.h"
#include "platform/Platform.h"
#include "platform/sdl/FontconfigCatalog.h"
#include "platform/sdl/SdlMessageBox.h"
#include "platform/sdl/SdlSupport.h"
#include "ui/Fonts.h"
#include "ui/Localization.h"
#include "ui/MessageBoxes.h"

namespace twk {
namespace {

// The usable part of an 800×600 screen under a 48-pixel task bar.
constexpr int kScreenWidth = 800;
constexpr int kScreenHeight = 600 - 48;

int Width(TTF_Font* font, const std::string& text) {
  int width = 0;
  int height = 0;
  return text.empty() || TTF_SizeUTF8(font, text.c_str(), &width, &height) != 0 ? 0 : width;
}

std::u16string WithoutBreaks(const std::u16string& text) {
  std::u16string kept;
  for (char16_t c : text) {
    if (c != u' ' && c != u'\n' && c != u'\r') kept.push_back(c);
  }
  return kept;
}

std::vector<char32_t> CodePoints(const std::u16string& text) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size()) {
      points.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00));
    } else {
      points.push_back(unit);
    }
  }
  return points;
}

// What is wrong with the box's layout of its text; empty when it fits.
std::vector<std::string> Misfits(TTF_Font* font, const std::u16string& text, const sdl::BoxLayout& box) {
  std::vector<std::string> misfits;
  std::u16string joined;
  for (const std::string& line : box.lines) {
    const int width = Width(font, line);
    if (width > sdl::kBoxTextWidth || box.textLeft + width > box.width) {
      misfits.push_back("line \"" + line + "\" is " + std::to_string(width) + " px, at " + std::to_string(box.textLeft) +
                        " in a box of " + std::to_string(box.width) + " with " + std::to_string(sdl::kBoxTextWidth) +
                        " px for text");
    }
    joined += Widen(line);
  }
  if (WithoutBreaks(joined) != WithoutBreaks(text)) misfits.push_back("the lines lose characters: " + Narrow(joined));
  if (box.textTop + static_cast<int>(box.lines.size()) * box.lineSkip > box.footerTop) {
    misfits.push_back("the text runs into the buttons");
  }
  for (const sdl::BoxLayout::Button& button : box.buttons) {
    if (button.rect.x < 0 || button.rect.x + button.rect.w > box.width || button.rect.y + button.rect.h > box.height ||
        Width(font, button.label) > button.rect.w) {
      misfits.push_back("the button \"" + button.label + "\" does not fit");
    }
  }
  if (box.width > kScreenWidth || box.height > kScreenHeight) {
    misfits.push_back("the box is " + std::to_string(box.width) + "x" + std::to_string(box.height) + " px, the screen " +
                      std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight));
  }
  for (const char32_t c : CodePoints(WithoutBreaks(text))) {
    if (TTF_GlyphIsProvided32(font, c) == 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
      misfits.push_back(std::string("the face has no glyph for ") + hex);
      break;
    }
  }
  return misfits;
}

}  // namespace
}  // namespace twk

int main() {
  using namespace twk;
  const std::unique_ptr<FontCatalog> catalog = test::StartFontProbe();
  if (!catalog) return 2;
  const Resources* resources = DefaultPlatform().resources;

  if (test::LexiconKeys(*resources).empty()) {
    std::cerr << "the lexicon's keys could not be read\n";
    return 2;
  }
  int checked = 0;
  int misfit = 0;
  const std::vector<std::string> languages = GetLanguageNames();
  for (const std::string& language : languages) {
    SelectLanguage(language);
    ResetFontsForTesting();
    sdl::Font font = sdl::OpenFont(ChooseDialogFont());
    if (!font) {
      std::cerr << "no dialog font for " << language << ": " << TTF_GetError() << "\n";
      return 2;
    }
    int widest = 0;
    int tallest = 0;
    for (const std::u16string& text : test::BoxTextsOfARun(*resources)) {
      // The widest rows of buttons a run shows, beside an icon.
      for (DialogButtons buttons : {DialogButtons::YesNo, DialogButtons::RetryCancel}) {
        ++checked;
        const sdl::BoxLayout box = sdl::LayOutBox(font.get(), BuildMessageBox(text, DialogIcon::Error, buttons));
        widest = std::max(widest, box.width);
        tallest = std::max(tallest, box.height);
        for (const std::string& what : Misfits(font.get(), text, box)) {
          ++misfit;
          std::cout << "overflow " << language << ": " << Narrow(text) << ": " << what << "\n";
        }
      }
    }
    std::cout << language << ": boxes up to " << widest << "x" << tallest << " px\n";
  }
  std::cout << "checked " << checked << " boxes in " << languages.size() << " languages\n";
  TTF_Quit();
  return misfit == 0 ? 0 : 1;
}
