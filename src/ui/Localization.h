#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace twk {

class Resources;

// Every text the program shows is looked up by key ("INSTALLER_...") in the lexicon, a
// tab-separated table carried as resource ("IDS_STRINGS", "CSV") in UTF-16LE with a byte-order mark:
// a header row of language codes, then one row per key. The state here is process-wide. The
// language is settled on the workflow thread before the GUI thread starts; after that the lexicons
// do not change and any thread may read them.

// The texts of one language.
class ExcelLexicon {
 public:
  ExcelLexicon() = default;
  virtual ~ExcelLexicon() = default;

  // Empties the table, then reads the column whose header equals code (ignoring ASCII case; the
  // key column never matches) from the resource in resources (null: there is none). True when the
  // resource was read to its end with the column found; false leaves the table empty.
  bool LoadFromResource(const Resources* resources, const std::string& code, const std::string& resourceName,
                        const std::string& resourceType);

  // The text stored for key (exact match), or MissingKeyText().
  const std::u16string& Find(const std::string& key) const;

  size_t Size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, std::u16string> texts_;
};

// One row of the language table: the English name shown and stored in the registry, and the code
// of its lexicon column.
struct LanguageEntry {
  std::string displayName;
  std::string code;
};

// A face to try when the replacement fonts (Japanese, Chinese, Russian) are chosen; a positive
// height asks for that cell height in pixels, weight 400 is normal and 700 bold.
struct FontCandidate {
  std::string faceName;
  int height = 0;
  int weight = 0;
};

// "string_not_found_in_lexicon".
const std::u16string& MissingKeyText();

// One-time set-up, before anything is shown: the font candidate lists, the language table,
// English as the current language and the English fallback lexicon. The lexicons are read from
// resources (not owned; it must outlive every later SelectLanguage). A second call does nothing.
void InitializeLocalization(const Resources* resources);

// Makes the language whose display name is exactly name current and loads its texts; a name that
// is not in the table changes nothing.
void SelectLanguage(const std::string& name);

// The current language; throws Exception "No language set." before the first selection.
LanguageEntry GetCurrentLanguage();

// The nine display names, in the order the language dialog lists them.
std::vector<std::string> GetLanguageNames();

// The current language's text for key, or the English text when the current one is empty. The
// reference stays valid until the next SelectLanguage.
const std::u16string& GetText(const std::string& key);

// GetText("INSTALLER_GAME_NAME") + " - " + GetText("INSTALLER_UPDATER_HEADER"), as a new string.
std::u16string GetWindowTitle();

// The candidates for the dialog font and the main window font, in the order they are tried.
const std::vector<FontCandidate>& GetDialogFontCandidates();
const std::vector<FontCandidate>& GetMainWindowFontCandidates();

// For tests: forgets every selection and lexicon so that InitializeLocalization runs again (with
// the resources of the platform then in force).
void ResetLocalizationForTesting();

}  // namespace twk
