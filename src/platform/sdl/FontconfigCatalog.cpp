/*
 * Answers font questions through fontconfig: which families cover a language, and which installed
 * file suits a request best. The two calls that want one font share a private matcher, which
 * builds a pattern, lets fontconfig complete it, takes the closest face and then checks that
 * face's language coverage. Queries run one at a time under the object's mutex, and an object
 * whose fontconfig start failed answers with empty results instead of querying. Strings read from
 * fontconfig are copied out before the pattern or set that owns them is destroyed.
 */
#include "platform/sdl/FontconfigCatalog.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <set>

namespace twk {
namespace {

const FcChar8* Text(const char* text) { return reinterpret_cast<const FcChar8*>(text); }

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

class FontconfigCatalog final : public FontCatalog {
 public:
  FontconfigCatalog() : ready_(FcInit() == FcTrue) {}

  std::vector<std::string> FamiliesFor(const std::string& language) override {
    std::vector<std::string> names;
    if (!ready_ || language.empty()) return names;
    std::lock_guard<std::mutex> hold(mutex_);
    Pattern pattern(FcPatternCreate());
    // The pattern takes its own copy of the language set, so the set is destroyed here as soon as
    // it is added.
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, Text(language.c_str()));
    FcPatternAddLangSet(pattern.get(), FC_LANG, langs);
    FcLangSetDestroy(langs);
    // Only the family is asked for, so the listed patterns carry no other property.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern.get(), objects);
    FcObjectSetDestroy(objects);
    if (fonts == nullptr) return names;
    std::set<std::string> seen;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      // The first family value is the face's own name; later ones are its localized names.
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch) continue;
      std::string name(reinterpret_cast<const char*>(family));
      // The set drops repeated names while the vector keeps the order in which fontconfig listed
      // them.
      if (seen.insert(name).second) names.push_back(name);
    }
    FcFontSetDestroy(fonts);
    return names;
  }

  std::optional<InstalledFont> MatchFont(const FontRequest& request, const std::string& language) override {
    // An empty language would switch off the coverage check in Match and let any face through, so
    // it is refused here.
    if (language.empty()) return std::nullopt;
    return Match(request, language);
  }

  std::optional<InstalledFont> ScreenFont(int32_t height, int32_t weight) override {
    return Match(FontRequest{"sans-serif", height, weight}, std::string());
  }

 private:
  // Without a language any face serves.
  std::optional<InstalledFont> Match(const FontRequest& request, const std::string& language) {
    if (!ready_) return std::nullopt;
    std::lock_guard<std::mutex> hold(mutex_);
    Pattern pattern(FcPatternCreate());
    if (!request.faceName.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, Text(request.faceName.c_str()));
    if (!language.empty()) {
      FcLangSet* langs = FcLangSetCreate();
      FcLangSetAdd(langs, Text(language.c_str()));
      FcPatternAddLangSet(pattern.get(), FC_LANG, langs);
      FcLangSetDestroy(langs);
    }
    // The request's weight is on the OpenType scale and fontconfig has its own: 400 becomes 80
    // (regular) and 700 becomes 200 (bold).
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(request.weight));
    // A height of zero or less adds no size; FcDefaultSubstitute then fills one in.
    if (request.height > 0) FcPatternAddDouble(pattern.get(), FC_PIXEL_SIZE, request.height);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
    // rules first and the defaults after them.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match) return std::nullopt;

    if (!language.empty()) {
      // The best match for a missing face may be any face; only one that covers the language
      // serves.
      FcLangSet* covered = nullptr;
      if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &covered) != FcResultMatch ||
          FcLangSetHasLang(covered, Text(language.c_str())) == FcLangDifferentLang) {
        return std::nullopt;
      }
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    InstalledFont font;
    font.request = request;
    font.file = reinterpret_cast<const char*>(file);
    FcChar8* family = nullptr;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &family) == FcResultMatch) {
      font.family = reinterpret_cast<const char*>(family);
    }
    int index = 0;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch) font.faceIndex = index;
    int weight = 0;
    if (FcPatternGetInteger(match.get(), FC_WEIGHT, 0, &weight) == FcResultMatch) {
      // Tells what the found face is, not what was asked for: a semi-bold face (180) is below
      // FC_WEIGHT_BOLD (200) and counts as not bold.
      font.faceIsBold = weight >= FC_WEIGHT_BOLD;
    }
    return font;
  }

  bool ready_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<FontCatalog> MakeFontconfigCatalog() { return std::make_unique<FontconfigCatalog>(); }

}  // namespace twk
