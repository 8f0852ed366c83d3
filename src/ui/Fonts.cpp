#include "ui/Fonts.h"

#include <atomic>
#include <mutex>

#include "base/Log.h"
#include "platform/FontCatalog.h"
#include "platform/Resources.h"
#include "ui/Localization.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Localization";

// A standard dialog's face is 8 points at 96 dots per inch, a cell of about 13 pixels.
constexpr int32_t kDialogHeight = 13;
// The screen's ordinary face, used for the main window when no face can show the language.
constexpr int32_t kScreenFontHeight = 16;
constexpr int32_t kScreenFontWeight = 700;
constexpr int kEmbeddedFacePoints = 11;
// The face the catalog chooses when no candidate is installed gets the cell of the embedded face
// at 11 points: a taller one would reach down over the progress bar's frame.
constexpr int32_t kMainWindowDefaultHeight = 17;

// Where fonts come from; set by the composition root before any window asks.
std::atomic<FontCatalog*> g_catalog{nullptr};
std::atomic<const Resources*> g_resources{nullptr};

std::mutex g_lock;  // guards the two caches while a font is created
std::optional<InstalledFont> g_dialogFont;
std::optional<InstalledFont> g_mainWindowFont;

// The language tag of the current language when its script needs an installed face, else empty.
std::string ReplacementLanguage() { return ReplacementLanguageOf(GetCurrentLanguage().displayName); }

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

FontFace FaceOf(const InstalledFont& font) {
  FontFace face;
  face.file = font.file;
  face.family = font.family;
  face.faceIndex = font.faceIndex;
  face.pixelHeight = font.request.height;
  face.bold = font.request.weight >= 600;
  return face;
}

FontFace EmbeddedFace(int points) {
  FontFace face;
  if (const Resources* resources = g_resources.load(std::memory_order_acquire)) {
    if (auto data = resources->Find("#110", "RCDATA"); data && !data->empty()) face.data = *data;
  }
  if (face.data.empty()) return face;
  face.points = points;
  face.bold = true;
  return face;
}

}  // namespace

std::string ReplacementLanguageOf(const std::string& displayName) {
  if (displayName == "Japanese") return "ja";
  // The lexicon's Chinese is written in traditional characters.
  if (displayName == "Chinese") return "zh-tw";
  if (displayName == "Russian") return "ru";
  return std::string();
}

std::optional<InstalledFont> CreateFontFromCandidates(int32_t defaultHeight, int32_t defaultWeight,
                                                      const std::vector<FontCandidate>& candidates,
                                                      const std::string& language) {
  FontCatalog* catalog = g_catalog.load(std::memory_order_acquire);
  if (catalog == nullptr || language.empty()) return std::nullopt;

  std::vector<std::string> families;
  for (std::string& family : catalog->FamiliesFor(language)) {
    TWK_LOG(Trace, kUnit) << "Enum font: " << family;
    families.push_back(AsciiLower(std::move(family)));
  }
  if (families.empty()) return std::nullopt;

  std::optional<InstalledFont> result;
  for (const FontCandidate& candidate : candidates) {
    std::string wanted = AsciiLower(candidate.faceName);
    bool available = false;
    for (const std::string& family : families) {
      if (family.find(wanted) != std::string::npos) {
        available = true;
        break;
      }
    }
    if (!available) continue;
    // The first available candidate is the only one tried: when it cannot be created the
    // catalog's own choice is taken rather than a less preferred name.
    result = catalog->MatchFont(FontRequest{wanted, candidate.height, candidate.weight}, language);
    break;
  }
  if (!result) result = catalog->MatchFont(FontRequest{"", defaultHeight, defaultWeight}, language);

  TWK_LOG(Info, kUnit) << "Created font: " << DescribeFont(result);
  return result;
}

std::string DescribeFont(const std::optional<InstalledFont>& font) { return font ? font->family : std::string(); }

std::optional<InstalledFont> GetDialogFont() {
  const std::string language = ReplacementLanguage();
  if (language.empty()) return std::nullopt;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_dialogFont) {
    TWK_LOG(Trace, kUnit) << "Finding dialog font...";
    g_dialogFont = CreateFontFromCandidates(14, 400, GetDialogFontCandidates(), language);
  }
  return g_dialogFont;
}

std::optional<InstalledFont> GetMainWindowFont() {
  const std::string language = ReplacementLanguage();
  if (language.empty()) return std::nullopt;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_mainWindowFont) {
    TWK_LOG(Trace, kUnit) << "Finding main window font...";
    g_mainWindowFont = CreateFontFromCandidates(kMainWindowDefaultHeight, 700, GetMainWindowFontCandidates(), language);
    if (!g_mainWindowFont) {
      if (FontCatalog* catalog = g_catalog.load(std::memory_order_acquire)) {
        g_mainWindowFont = catalog->ScreenFont(kScreenFontHeight, kScreenFontWeight);
      }
    }
  }
  return g_mainWindowFont;
}

FontFace ChooseMainWindowFont() {
  if (auto font = GetMainWindowFont()) return FaceOf(*font);
  return EmbeddedFace(kEmbeddedFacePoints);
}

FontFace ChooseDialogFont() {
  if (auto font = GetDialogFont()) return FaceOf(*font);
  if (FontCatalog* catalog = g_catalog.load(std::memory_order_acquire)) {
    if (auto screen = catalog->ScreenFont(kDialogHeight, 400)) return FaceOf(*screen);
  }
  return EmbeddedFace(8);
}

void UseFontSources(FontCatalog* catalog, const Resources* resources) {
  g_catalog.store(catalog, std::memory_order_release);
  g_resources.store(resources, std::memory_order_release);
}

void ResetFontsForTesting() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_dialogFont.reset();
  g_mainWindowFont.reset();
}

}  // namespace twk
