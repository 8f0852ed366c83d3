#include "ui/Localization.h"

#include <optional>
#include <string_view>

#include "base/Exception.h"
#include "base/Text.h"
#include "platform/Resources.h"

namespace twk {
namespace {

constexpr size_t kMaximumLineUnits = 16384;
constexpr char16_t kTab = u'\t';
constexpr char16_t kCarriageReturn = u'\r';
constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kBlank = u' ';
constexpr std::u16string_view kLineBreakMarker = u"{LINEBREAK}";

struct LocalizationState {
  bool initialized = false;
  const Resources* resources = nullptr;  // where the lexicons are read from
  std::vector<LanguageEntry> languages;
  int current = -1;
  ExcelLexicon currentLexicon;
  ExcelLexicon fallbackLexicon;
  std::vector<FontCandidate> dialogFonts;
  std::vector<FontCandidate> mainWindowFonts;
};

LocalizationState& State() {
  static LocalizationState* state = new LocalizationState();  // never destroyed: read during exit
  return *state;
}

// Walks one line cell by cell. Blanks before a cell are dropped, those after it stay; TAB and CR
// end a cell. Past the end every cell is empty.
class CellReader {
 public:
  explicit CellReader(std::u16string_view line) : line_(line) {}

  std::u16string_view Next() {
    while (cursor_ < line_.size() && line_[cursor_] == kBlank) ++cursor_;
    size_t start = cursor_;
    while (cursor_ < line_.size() && line_[cursor_] != kTab && line_[cursor_] != kCarriageReturn) ++cursor_;
    std::u16string_view cell = line_.substr(start, cursor_ - start);
    if (cursor_ < line_.size()) ++cursor_;
    return cell;
  }

 private:
  std::u16string_view line_;
  size_t cursor_ = 0;
};

std::u16string ReplaceLineBreakMarkers(std::u16string text) {
  for (size_t at = text.find(kLineBreakMarker); at != std::u16string::npos; at = text.find(kLineBreakMarker)) {
    text.replace(at, kLineBreakMarker.size(), 1, kLineFeed);
  }
  return text;
}

}  // namespace

const std::u16string& MissingKeyText() {
  static const std::u16string* text = new std::u16string(u"string_not_found_in_lexicon");
  return *text;
}

bool ExcelLexicon::LoadFromResource(const Resources* resources, const std::string& code,
                                    const std::string& resourceName, const std::string& resourceType) {
  texts_.clear();
  std::optional<std::string_view> data =
      resources != nullptr ? resources->Find(resourceName, resourceType) : std::nullopt;
  if (!data || data->size() < 2) return false;

  // The table is read as little-endian 16-bit units; an odd last byte is not part of it.
  std::u16string units(data->size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>((*data)[2 * i]) |
                                     (static_cast<unsigned char>((*data)[2 * i + 1]) << 8));
  }

  std::optional<size_t> column;
  std::u16string_view all(units);
  size_t position = 0;
  while (position < all.size()) {
    size_t end = all.find(kLineFeed, position);
    if (end == std::u16string_view::npos) end = all.size();
    std::u16string_view line = all.substr(position, std::min(end - position, kMaximumLineUnits));
    position = end + 1;
    if (line.empty()) continue;

    CellReader cells(line);
    if (!column) {
      // The header: the first cell naming the code gives the column. Cell 0 is the key column and
      // never matches (in the shipped table it begins with the byte-order mark anyway).
      size_t count = 1;
      for (char16_t unit : line) count += unit == kTab ? 1 : 0;
      for (size_t i = 0; i < count; ++i) {
        if (EqualsIgnoreAsciiCase(Narrow(cells.Next()), code)) {
          column = i;
          break;
        }
      }
      if (!column || *column == 0) {
        texts_.clear();
        return false;
      }
      continue;
    }

    std::string key = Narrow(cells.Next());
    for (size_t i = 1; i < *column; ++i) cells.Next();
    texts_[key] = ReplaceLineBreakMarkers(std::u16string(cells.Next()));
  }
  if (!column) return false;
  return true;
}

const std::u16string& ExcelLexicon::Find(const std::string& key) const {
  auto found = texts_.find(key);
  return found != texts_.end() ? found->second : MissingKeyText();
}

void InitializeLocalization(const Resources* resources) {
  LocalizationState& state = State();
  if (state.initialized) return;
  state.initialized = true;
  state.resources = resources;
  // The Windows faces first, then the faces of Debian's font packages: VL Gothic (Japanese),
  // WenQuanYi Micro Hei (Chinese, traditional and simplified) and DejaVu Sans (Cyrillic). A
  // candidate counts only among the families that can show the current language, so each
  // language meets the faces of its own script. The Linux faces are sized so that their letters
  // match the embedded face at 11 points (WenQuanYi's cell is taller for its size).
  state.dialogFonts = {
      {"Meiryo", 15, 400},   {"Arial Unicode MS", 15, 400},    {"MS Gothic", 12, 400},
      {"MS PGothic", 12, 400}, {"MS UI Gothic", 12, 400},      {"VL Gothic", 15, 400},
      {"WenQuanYi Micro Hei", 17, 400}, {"DejaVu Sans", 15, 400},
  };
  state.mainWindowFonts = {
      {"Meiryo", 20, 700},   {"Arial Unicode MS", 18, 700},    {"MS Gothic", 14, 700},
      {"MS PGothic", 14, 700}, {"MS UI Gothic", 14, 700},      {"VL Gothic", 17, 700},
      {"WenQuanYi Micro Hei", 20, 700}, {"DejaVu Sans", 17, 700},
  };
  state.languages = {
      {"Chinese", "ZH"},       {"English", "ENG_US"}, {"French", "FRE_FR"},
      {"German", "GER_DE"},    {"Italian", "ITA_IT"}, {"Japanese", "JPN_JP"},
      {"Polish", "POL_PL"},    {"Russian", "RUS_RU"}, {"Spanish", "SPA_ES"},
  };
  SelectLanguage("English");
  state.fallbackLexicon.LoadFromResource(state.resources, "ENG_US", "IDS_STRINGS", "CSV");
}

void SelectLanguage(const std::string& name) {
  LocalizationState& state = State();
  for (size_t i = 0; i < state.languages.size(); ++i) {
    if (state.languages[i].displayName == name) {
      state.current = static_cast<int>(i);
      state.currentLexicon.LoadFromResource(state.resources, state.languages[i].code, "IDS_STRINGS", "CSV");
      return;
    }
  }
}

LanguageEntry GetCurrentLanguage() {
  LocalizationState& state = State();
  if (state.current < 0) throw Exception("No language set.");
  return state.languages[static_cast<size_t>(state.current)];
}

std::vector<std::string> GetLanguageNames() {
  std::vector<std::string> names;
  for (const LanguageEntry& language : State().languages) names.push_back(language.displayName);
  return names;
}

const std::u16string& GetText(const std::string& key) {
  LocalizationState& state = State();
  const std::u16string& text = state.currentLexicon.Find(key);
  return text.empty() ? state.fallbackLexicon.Find(key) : text;
}

std::u16string GetWindowTitle() {
  return GetText("INSTALLER_GAME_NAME") + u" - " + GetText("INSTALLER_UPDATER_HEADER");
}

const std::vector<FontCandidate>& GetDialogFontCandidates() { return State().dialogFonts; }
const std::vector<FontCandidate>& GetMainWindowFontCandidates() { return State().mainWindowFonts; }

void ResetLocalizationForTesting() {
  LocalizationState& state = State();
  state = LocalizationState();
}

}  // namespace twk
