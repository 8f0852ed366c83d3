/*
 * Answers font questions through GDI and creates GDI fonts for drawing. Listing families goes from
 * a language to a character set to an enumeration. MatchFont and ScreenFont both end in Resolve,
 * which creates a font, selects it into a screen DC and reads back the face GDI really chose. One
 * mutex per catalog covers that work. Win32Font stands apart: it takes no lock and owns its
 * handles until it is destroyed.
 */
#include "platform/win32/Win32FontCatalog.h"

#include <windows.h>

#include <mutex>
#include <set>

#include "platform/FontFileFamily.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// The character set whose fonts can show text of the language; the default set for the others.
std::wstring WideOf(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// The match is exact and case-sensitive. DEFAULT_CHARSET also serves as "no particular set":
// FamiliesFor then lists nothing, and Resolve accepts whatever face the mapper picks.
BYTE CharacterSetOf(const std::string& language) {
  if (language == "ja") return SHIFTJIS_CHARSET;
  if (language == "zh-tw") return CHINESEBIG5_CHARSET;
  if (language == "zh-cn" || language == "zh") return GB2312_CHARSET;
  if (language == "ru") return RUSSIAN_CHARSET;
  return DEFAULT_CHARSET;
}

// The context is the caller's vector, which may live on its stack because the enumeration finishes
// before EnumFontFamiliesExW returns.
int CALLBACK CollectFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM context) {
  // The enumeration hands over an ENUMLOGFONTEXW, whose full name is the family's full name.
  const auto* full = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
  reinterpret_cast<std::vector<std::wstring>*>(context)->push_back(full->elfFullName);
  // Zero would end the enumeration after the first font.
  return 1;
}

// Holds the DC of the whole screen for one scope. GetDC may fail, so users test dc before drawing
// on it.
struct ScreenDc {
  HDC dc = ::GetDC(nullptr);
  ~ScreenDc() {
    if (dc != nullptr) ::ReleaseDC(nullptr, dc);
  }
};

class Win32FontCatalog final : public FontCatalog {
 public:
  std::vector<std::string> FamiliesFor(const std::string& language) override {
    std::vector<std::string> names;
    const BYTE set = CharacterSetOf(language);
    if (language.empty() || set == DEFAULT_CHARSET) return names;
    std::lock_guard<std::mutex> hold(mutex_);
    ScreenDc screen;
    if (screen.dc == nullptr) return names;
    // The zeroed face name asks for every family that has the character set.
    LOGFONTW wanted{};
    wanted.lfCharSet = set;
    std::vector<std::wstring> found;
    ::EnumFontFamiliesExW(screen.dc, &wanted, &CollectFamily, reinterpret_cast<LPARAM>(&found), 0);
    // Repeated names are dropped while the enumeration order stays: A, B, A gives A, B.
    std::set<std::wstring> seen;
    for (const std::wstring& name : found) {
      if (seen.insert(name).second) names.push_back(Utf8Text(name));
    }
    return names;
  }

  std::optional<InstalledFont> MatchFont(const FontRequest& request, const std::string& language) override {
    if (language.empty()) return std::nullopt;
    return Resolve(request, CharacterSetOf(language));
  }

  std::optional<InstalledFont> ScreenFont(int32_t height, int32_t weight) override {
    // The mutex is not recursive and Resolve takes it, so it must not be held here. If the family
    // is unknown, the empty name leaves the choice to the mapper, and the name it reports is kept.
    const std::string family = SystemMessageFamily();
    std::optional<InstalledFont> font = Resolve(FontRequest{family, height, weight}, DEFAULT_CHARSET);
    // Named as the system names it ("MS Shell Dlg"), which is how message boxes get it too.
    if (font && !family.empty()) font->family = family;
    return font;
  }

 private:
  // Creates the font as asked and reads back the face that the mapper chose for it.
  std::optional<InstalledFont> Resolve(const FontRequest& request, BYTE set) {
    LOGFONTW description{};
    description.lfHeight = request.height;
    description.lfWeight = request.weight;
    description.lfCharSet = set;
    const std::wstring face = WideText(request.faceName);
    // LF_FACESIZE is 32 and includes the terminator, so 31 characters fit and 32 are refused. copy
    // writes no terminator; the zeroed structure supplies it.
    if (face.size() >= LF_FACESIZE) return std::nullopt;
    face.copy(description.lfFaceName, face.size());
    std::lock_guard<std::mutex> hold(mutex_);
    HFONT font = ::CreateFontIndirectW(&description);
    if (font == nullptr) return std::nullopt;
    std::optional<InstalledFont> result;
    ScreenDc screen;
    if (screen.dc != nullptr) {
      // The old font is selected back after measuring, because DeleteObject must not be given a
      // font that is still selected into a DC.
      HGDIOBJ previous = ::SelectObject(screen.dc, font);
      wchar_t name[256] = {};
      TEXTMETRICW metrics{};
      const int length = ::GetTextFaceW(screen.dc, 256, name);
      const bool measured = ::GetTextMetricsW(screen.dc, &metrics) != 0;
      ::SelectObject(screen.dc, previous);
      // A face that cannot show the character set is no answer for the language.
      if (length > 0 && measured && (set == DEFAULT_CHARSET || metrics.tmCharSet == set)) {
        InstalledFont installed;
        // The request stays as asked, while family holds the face that was found, so the two names
        // can differ.
        installed.request = request;
        installed.family = Utf8Text(std::wstring_view(name, wcsnlen(name, 256)));
        // FW_BOLD is 700: a face of weight 600 does not count as bold.
        installed.faceIsBold = metrics.tmWeight >= FW_BOLD;
        result = installed;
      }
    }
    ::DeleteObject(font);
    return result;
  }

  std::mutex mutex_;
};

}  // namespace

std::string SystemMessageFamily() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return std::string();
  return Utf8Text(std::wstring_view(metrics.lfMessageFont.lfFaceName, wcsnlen(metrics.lfMessageFont.lfFaceName, LF_FACESIZE)));
}

Win32Font::Win32Font(const FontFace& face) {
  std::wstring family = WideText(face.family);
  // A given family name wins, and the bytes are then not loaded. Without one, the name comes from
  // the font data, which has to be added to the process before GDI can open it by that name.
  if (family.empty() && !face.data.empty()) {
    family.assign(WideOf(FontFileFamily(face.data)));
    DWORD added = 0;
    privateFonts_ = ::AddFontMemResourceEx(const_cast<char*>(face.data.data()), static_cast<DWORD>(face.data.size()),
                                           nullptr, &added);
    if (privateFonts_ == nullptr || added == 0) return;
  }
  // Returning here leaves font_ null; private fonts already added are still removed by the
  // destructor.
  if (family.empty() || family.size() >= LF_FACESIZE) return;
  // With no pixel height, 9 points become -12 (9 * 96 / 72). Zero or negative points count as 8,
  // which rounds to -11.
  LOGFONTW description{};
  // A positive height asks for the cell height, a negative one for the character height: points
  // at 96 dots per inch.
  description.lfHeight = face.pixelHeight > 0 ? face.pixelHeight : -::MulDiv(face.points > 0 ? face.points : 8, 96, 72);
  description.lfWeight = face.bold ? FW_BOLD : FW_NORMAL;
  description.lfCharSet = DEFAULT_CHARSET;
  description.lfOutPrecision = OUT_TT_PRECIS;
  description.lfQuality = ANTIALIASED_QUALITY;
  family.copy(description.lfFaceName, family.size());
  font_ = ::CreateFontIndirectW(&description);
}

// The font goes first, since it may be drawn from the private data removed after it.
Win32Font::~Win32Font() {
  if (font_ != nullptr) ::DeleteObject(font_);
  if (privateFonts_ != nullptr) ::RemoveFontMemResourceEx(privateFonts_);
}

std::unique_ptr<FontCatalog> MakeWin32FontCatalog() { return std::make_unique<Win32FontCatalog>(); }

}  // namespace twk
