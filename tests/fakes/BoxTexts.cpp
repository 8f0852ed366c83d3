/*
 * Builds sample message box texts from the program's own string table. LexiconKeys decodes the
 * table into keys, and BoxTextsOfARun looks each one up with GetText, then joins several of the
 * texts with fixed versions, paths and counts into long messages. The lookups use the language
 * current at the time of the call, so a caller selects it first.
 */
#include "fakes/BoxTexts.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/Text.h"
#include "ui/Localization.h"

namespace twk::test {

std::vector<std::string> LexiconKeys(const Resources& resources) {
  std::vector<std::string> keys;
  const std::optional<std::string_view> data = resources.Find("IDS_STRINGS", "CSV");
  // Without the resource there are no single texts, but BoxTextsOfARun still adds its three
  // composed ones.
  if (!data) return keys;
  std::u16string units(data->size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    // The table is UTF-16 with the low byte first: 0x26 0x20 becomes 0x2026. The casts to unsigned
    // char keep a byte above 0x7F from being sign-extended over the other half.
    units[i] = static_cast<char16_t>(static_cast<unsigned char>((*data)[2 * i]) |
                                     (static_cast<unsigned char>((*data)[2 * i + 1]) << 8));
  }
  bool header = true;
  size_t position = 0;
  while (position < units.size()) {
    size_t end = units.find(u'\n', position);
    if (end == std::u16string::npos) end = units.size();
    std::u16string line = units.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (line.empty()) continue;
    // The first line that is not blank holds the column names; a byte order mark in front of it is
    // dropped along with it.
    if (header) {
      header = false;
      continue;
    }
    // A row without a tab is taken whole, since substr accepts npos as a length.
    keys.push_back(Narrow(line.substr(0, line.find(u'\t'))));
  }
  return keys;
}

std::vector<std::u16string> BoxTextsOfARun(const Resources& resources) {
  std::vector<std::u16string> texts;
  for (const std::string& key : LexiconKeys(resources)) texts.push_back(GetText(key));
  // As the update flow asks before it patches.
  texts.push_back(GetText("INSTALLER_PATCH_CURRENT_VERSION") + u" 590000\n" + GetText("INSTALLER_PATCH_LATEST_VERSION") +
                  u" 600100\n\n" + GetText("INSTALLER_PATCH_NEED_LATEST_VERSION") + u"\n" +
                  GetText("INSTALLER_PATCH_CONFIRM_UPADATE") + u"\n");
  // As a failed download is reported: the reason is the error's own English text.
  const std::u16string reason =
      u"cannot write C:\\Users\\Administrator\\AppData\\Local\\Tarnwick\\Multiplayer\\Downloads\\600100\\"
      u"Tarnwick_Multiplayer_Localized_Voices.pak.partial: "
      u"There is not enough space on the disk. (error 112, while downloading "
      u"https://updates.tarnwick.example/multiplayer/releases/600100/patch_12.dat)";
  texts.push_back(GetText("INSTALLER_ERROR_FILE_NOT_FOUND") + u"\n" + reason + u"\n\n" +
                  GetText("INSTALLER_ERROR_NOT_ENOUGH_SPACE") + u"\n\n" + GetText("INSTALLER_ERROR_PLAY_OLD_VERSION"));
  // As a repair that left files behind is reported: the first five of them, then an ellipsis.
  std::u16string incomplete = GetText("INSTALLER_UPDATE_INCOMPLETE");
  // Only the first occurrence of each placeholder is filled in, and a translation that lacks one
  // stays as it is.
  for (const auto& [key, value] : {std::pair<std::u16string, std::u16string>{u"{VERSION}", u"600100"}, {u"{COUNT}", u"12"}}) {
    const size_t at = incomplete.find(key);
    if (at != std::u16string::npos) incomplete.replace(at, key.size(), value);
  }
  for (char16_t n = u'1'; n <= u'5'; ++n) {
    incomplete += u"\nData\\Sound\\Localized\\Tarnwick_Multiplayer_Localized_Voices_" + std::u16string(1, n) + u".pak";
  }
  texts.push_back(incomplete + u"\n…\n\n" + GetText("INSTALLER_UPDATE_INCOMPLETE_ADVICE"));
  return texts;
}

}  // namespace twk::test
