#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twk {

// What a font is asked for: a face name (empty: the catalog's own choice), a cell height in
// pixels and a weight (400 normal, 700 bold).
struct FontRequest {
  std::string faceName;
  int32_t height = 0;
  int32_t weight = 400;
};

// An installed font that a request resolved to. Plain data: it holds nothing that needs releasing.
struct InstalledFont {
  FontRequest request;  // as asked for
  std::string family;   // the family of the face file, as the catalog names it
  std::string file;     // the face file on disk; empty where the system opens fonts by family
  int faceIndex = 0;    // the face inside a collection file
  bool faceIsBold = false;
};

// A font a toolkit can open and draw with: an installed face (by its file, or by its family where
// the system opens fonts by name), or the bytes of a font file carried in the program.
struct FontFace {
  std::string file;        // empty when data is used
  std::string family;      // the installed face's family, as the catalog names it
  int faceIndex = 0;
  std::string_view data;   // lives as long as the process (an embedded resource)
  int pixelHeight = 0;     // cell height (ascent + descent) in pixels when positive, else
  int points = 0;          // the size in points at 96 dots per inch
  bool bold = false;       // draw bold; synthesised when the face itself is not bold

  bool Empty() const { return file.empty() && family.empty() && data.empty(); }
};

// The installed fonts, for the replacement faces of the languages whose script the embedded face
// lacks. A language is named by its tag as fontconfig knows it ("ja", "zh-tw", "ru").
// Thread-safe.
class FontCatalog {
 public:
  virtual ~FontCatalog() = default;
  // The full names of the installed families that can show text of the language, one per family.
  virtual std::vector<std::string> FamiliesFor(const std::string& language) = 0;
  // Resolves a request to an installed face that can show text of the language; with a face name
  // the best match for it, without one the catalog's choice. Nothing when no such face is
  // installed.
  virtual std::optional<InstalledFont> MatchFont(const FontRequest& request, const std::string& language) = 0;
  // The ordinary user-interface face of the screen at the given height and weight; nothing when
  // no font is installed at all.
  virtual std::optional<InstalledFont> ScreenFont(int32_t height, int32_t weight) = 0;
};

}  // namespace twk
