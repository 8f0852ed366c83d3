// Checks the shipped lexicon table itself: its layout, its keys and its English column. The table is
// read by key at run time, so a missing row, a shifted column or a changed English text would only
// show up as a wrong or missing text in front of the player.
#include "base/Text.h"
#include "platform/EmbeddedResources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace twk {
namespace {

// The macro must expand to a string literal, since it is joined to the rest at compile time. The
// tests therefore read the table from the source tree they were built from, and that tree has to
// be there when they run.
const char kLexiconPath[] = TWK_SOURCE_DIR "/resources/lexicon.tsv";

// One expected row. The list is compared with the file by position, so a row added to or moved in
// the table needs the same change here.
struct EnglishText {
  const char* key;
  // Compared byte for byte with the file's UTF-8, so a text such as the game name with its
  // trademark sign matches only if the compiler stores narrow literals as UTF-8.
  const char* text;
};

// Every key in table order with its English text, trailing blanks included.
const EnglishText kEnglish[] = {
      {"INSTALLER_CHECKING_INSTALLATION", "Checking installation"},
      {"INSTALLER_CONFIRM_CANCEL", "Are you sure you want to cancel?"},
      {"INSTALLER_CONFIRM_QUIT", "Are you sure you want to quit?"},
      {"INSTALLER_COULD_NOT_CREATE", "Could not create:"},
      {"INSTALLER_COULD_NOT_CREATE_DIRECTORY", "Could not create directory."},
      {"INSTALLER_DIALOG_CANCEL", "Cancel"},
      {"INSTALLER_DIALOG_OK", "Ok"},
      {"INSTALLER_DIALOG_RETRY", "Retry"},
      {"INSTALLER_INSTALLING_STATUS", "Installing."},
      {"INSTALLER_POWERUSER_NOT_ENOUGH", "You must be an administrator in order to install."},
      {"INSTALLER_UAC_IS_OFF", "You are trying to install with UAC off."},
      {"INSTALLER_UAC_TURN_ON", "You must be an administrator or have UAC enabled in order to install."},
      {"INSTALLER_PATCHING_AND_DOWNLOADING_STATUS", "Patching and downloading."},
      {"INSTALLER_REINSTALLING_STATUS", "Reinstalling."},
      {"INSTALLER_RETRIEVING_VERSION_STATUS", "Retrieving version information"},
      {"INSTALLER_UNSUPPORTED_OS", "Your Windows version is not supported by this application."},
      {"INSTALLER_WINDOW_FILE", "File:"},
      {"INSTALLER_WRONG_DIRECTXVERSION", "The installed DirectX version is not supported by this application."},
      {"INSTALLER_UPDATE_DIRECTXVERSION", "Please update DirectX version."},
      {"INSTALLER_START_GAME", "Do you want to start the game now?"},
      {"INSTALLER_SUCCESS_PATCH", "The game has been successfully updated to the latest version."},
      {"INSTALLER_SUCCESS_INSTALL", "The game has been successfully installed."},
      {"INSTALLER_PATCH_CURRENT_VERSION", "Your version is:"},
      {"INSTALLER_PATCH_LATEST_VERSION", "Lastest version is:"},
      {"INSTALLER_PATCH_NEED_LATEST_VERSION", "You'll have to update to the latest version to be able to play."},
      {"INSTALLER_PATCH_CONFIRM_UPADATE", "Do you want to update to the latest version?"},
      {"INSTALLER_UNINSTALLER_HEADER", "Uninstaller"},
      {"INSTALLER_UPDATER_HEADER", "Updater"},
      {"INSTALLER_INSTALLER_HEADER", "Installer"},
      {"INSTALLER_CHOOSE_INSTALL_LOCATION", "Choose installation folder."},
      {"INSTALLER_ADMINISTRATOR_RIGHTS", "You don't have administrator rights."},
      {"INSTALLER_ADMINISTRATOR_RIGHTS_EVERYONE_REQUIRED", "Administrator rights is required to install the game for everyone."},
      {"INSTALLER_LOG_ON_AS_ADMINISTRATOR", "Please log on as an administrator."},
      {"INSTALLER_FAILED_TO_CREATE_DIRECTORY", "Failed to create the specified directory."},
      {"INSTALLER_FAILED_TO_WRITE_TO_DIRECTORY", "Failed to write to the specified directory."},
      {"INSTALLER_CHECK_ACCESS_RIGHTS", "Check that you have enough access rights."},
      {"INSTALLER_CHECK_INVALID_CHARACTERS", "Make sure that the path doesn't contain invalid characters."},
      {"INSTALLER_FAILED_TO_MOVE_THE_FILE", "Failed to move the file:"},
      {"INSTALLER_TO", "to:"},
      {"INSTALLER_BUTTON_BROWSE", "Browse..."},
      {"INSTALLER_DIALOG_ACCEPT", "Accept"},
      {"INSTALLER_DIALOG_DECLINE", "Decline"},
      {"INSTALLER_CLOSE_FILES_AND_RETRY", "If you have any of these files open, please close them and retry."},
      {"INSTALLER_COMPONENT_INSTALL_FAILED", "Component install failed!"},
      {"INSTALLER_ANYONE_WHO_USES_THIS_COMPUTER", "Anyone who uses this computer (all users)"},
      {"INSTALLER_ONLY_FOR_ME", "Only for me"},
      {"INSTALLER_INSTALL_TO", "Install to:"},
      {"INSTALLER_INSTALL_REQUIRED_TOOL", "Please wait, Installing "},
      {"INSTALLER_DIALOG_EULA_CAPTION", "End User License Agreement"},
      {"INSTALLER_DIALOG_YES", "Yes"},
      {"INSTALLER_DIALOG_NO", "No"},
      {"INSTALLER_DIALOG_UNINSTALL", "Uninstall"},
      {"INSTALLER_DIALOG_FINISH", "Finish"},
      {"INSTALLER_UNINSTALL_DO_YOU_WANT_UNINSTALL", "Do you want to uninstall the game?"},
      {"INSTALLER_ADMINISTRATOR_UNINSTALL", "Administrator rights is required to uninstall."},
      {"INSTALLER_UNINSTALL_PLEASE_WAIT", "Uninstalling, please wait..."},
      {"INSTALLER_UNINSTALL_SUCCESSFULLY_REMOVED", "The game was successfully removed."},
      {"INSTALLER_ERROR_NOT_ENOUGH_SPACE", "You don't have enough space on disk. "},
      {"INSTALLER_REQUIRED_SPACE", "MB free space is required."},
      {"INSTALLER_ERROR_FREE_UP_SPACE", "Please free up some space and try again."},
      {"INSTALLER_DIALOG_BACK", "Back"},
      {"INSTALLER_DIALOG_PBEULA_CAPTION", "Anti-Cheat End User License Agreement"},
      {"INSTALLER_INSTALLER_DIALOG_SUCCESS_INSTALL", "The game was successfully installed."},
      {"INSTALLER_DIALOG_LOCATION", "Location:"},
      {"INSTALLER_DIALOG_INSTALL_DEFAULT_SETTINGS", "Do you want to install the game using default settings?"},
      {"INSTALLER_NO_INTERNET_CONNECTION", "No internet connection can be found."},
      {"INSTALLER_NEED_INTERNET_CONNECTION", "You need an internet connection in order to run."},
      {"INSTALLER_ERROR_CONNECTION", "There might be an internet connection problem or server is down."},
      {"INSTALLER_UNINSTALL_REMOVE_OPTIONAL_DIALOG_CAPTION", "Remove settings?"},
      {"INSTALLER_ERROR_HOST_NO_CONFIG", "No config found for host name:"},
      {"INSTALLER_ERROR_OCCURRED", "An error occurred:"},
      {"INSTALLER_ERROR_WRONG_ARGUMENTS", "Missing or invalid arguments."},
      {"INSTALLER_HELP", "Help is available here: https://support.tarnwick.example/updater"},
      {"INSTALLER_INSTALL_APPLICATION_FOR", "Install this application for:"},
      {"INSTALLER_ERROR_CORRUPT_DATA", "Game data files are corrupt."},
      {"INSTALLER_ERROR_REINSTALL", "Reinstall the game and try again."},
      {"INSTALLER_ERROR_NO_PATCH_FOUND", "Could not find latest patch version."},
      {"INSTALLER_INSTANCE_RUNNING", "There is already another updater instance running."},
      {"INSTALLER_ERROR_PLAY_OLD_VERSION", "Play the old version?"},
      {"INSTALLER_ERROR_FILE_NOT_FOUND", "File not found."},
      {"INSTALLER_REMOVE_SAVES_AND_SETTINGS", "Do you want to remove saved games and settings?"},
      {"INSTALLER_GAME_NAME", "Tarnwick™"},
      {"INSTALLER_UNINSTALL_REMOVE_OPTIONAL", "Do you want to remove configuration settings and screenshots?"},
      {"INSTALLER_DOWNLOAD_PROGRESS", "Downloading {FILE}: {DONE} of {TOTAL} MB at {SPEED} MB/s, {TIME} left"},
      {"INSTALLER_DOWNLOAD_PROGRESS_NO_TIME", "Downloading {FILE}: {DONE} of {TOTAL} MB"},
      {"INSTALLER_DOWNLOAD_PROGRESS_NO_SIZE", "Downloading {FILE}: {DONE} MB at {SPEED} MB/s"},
      {"INSTALLER_DOWNLOAD_RETRYING", "Retrying in {SECONDS} s (attempt {ATTEMPT} of {ATTEMPTS}): {REASON}"},
      {"INSTALLER_DOWNLOAD_RETRYING_NOW", "Retrying now (attempt {ATTEMPT} of {ATTEMPTS}): {REASON}"},
      {"INSTALLER_DECIMAL_SEPARATOR", "."},
      {"INSTALLER_ERROR_NOT_VERIFIED", "The update from the server could not be verified and was not installed. Your game has not been changed."},
      {"INSTALLER_DAMAGED_FILES_FOUND", "Missing or damaged files in the installation: {COUNT}"},
      {"INSTALLER_REPAIR_CONFIRM", "Do you want to repair them now? Only the damaged files will be downloaded."},
      {"INSTALLER_REPAIRING_STATUS", "Repairing the installation."},
      {"INSTALLER_REPAIR_SUCCESS", "The installation has been repaired."},
      {"INSTALLER_UPDATE_INCOMPLETE", "The game is at version {VERSION}, but {COUNT} of its files could not be restored:"},
      {"INSTALLER_UPDATE_INCOMPLETE_ADVICE",
       "Check your internet connection and start the updater again: it repairs these files as soon as they can be "
       "downloaded. If this keeps happening, reinstall the game."},
};

// Binary mode keeps the bytes as they are; in text mode Windows would turn CR LF into LF and hide
// the very line ends the layout test looks for.
std::string ReadLexiconFile() {
  std::ifstream in(kLexiconPath, std::ios::binary);
  // ASSERT needs a void function, so a file that can't be opened is only noted here and yields an
  // empty string.
  EXPECT_TRUE(in) << "cannot read " << kLexiconPath;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps empty parts, so there is one part more than there are separators: a,,b split at the comma
// gives a, an empty part and b. An empty cell therefore keeps its column, and the cells after it
// do not shift.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(LexiconTableTest, LayoutKeysAndEnglishColumn) {
  const std::string contents = ReadLexiconFile();
  // Must end the test on failure, because back() below is undefined on an empty string.
  ASSERT_FALSE(contents.empty());
  // Only LF and tab split the text here, so a CR would stay attached to the last cell of its row.
  EXPECT_EQ(contents.find('\r'), std::string::npos) << "lines end with LF only";
  ASSERT_EQ(contents.back(), '\n');
  // The build adds the byte-order mark when it converts the table; one in the source would double it.
  EXPECT_NE(contents.rfind("\xEF\xBB\xBF", 0), 0u);

  // Taking off the one closing LF keeps Split from adding an empty line at the end. A second LF
  // there would still leave such a line, which then fails the cell count below.
  std::vector<std::string> lines = Split(contents.substr(0, contents.size() - 1), '\n');
  ASSERT_FALSE(lines.empty());
  // The first header cell is a single blank above the key column. Nine language columns follow, so
  // a row has ten cells and cells[1] is the English one.
  const std::vector<std::string> header = {" ",      "ENG_US", "FRE_FR", "GER_DE", "ITA_IT",
                                           "JPN_JP", "POL_PL", "RUS_RU", "SPA_ES", "ZH"};
  EXPECT_EQ(Split(lines[0], '\t'), header);

  // regex_match has to cover the whole key, so a blank around it or a lower-case letter fails.
  // That matters because lookups are exact.
  const std::regex keyPattern("INSTALLER_[A-Z0-9_]+");
  // The loader lets a later row replace an earlier one with the same key, so a duplicate would
  // silently hide a text.
  std::set<std::string> seen;
  std::map<std::string, std::string> english;
  std::vector<std::string> order;
  // Row 0 is the header, so data row 1 belongs to kEnglish[0].
  for (size_t row = 1; row < lines.size(); ++row) {
    const std::vector<std::string> cells = Split(lines[row], '\t');
    // ASSERT, because the code below indexes cells and header side by side. A stray tab inside a
    // text would make 11 cells, a missing one 9.
    ASSERT_EQ(cells.size(), header.size()) << "row " << row << ": " << lines[row];
    const std::string& key = cells[0];
    EXPECT_TRUE(std::regex_match(key, keyPattern)) << "row " << row << ": " << key;
    EXPECT_TRUE(seen.insert(key).second) << "duplicate key " << key;
    // Starts after the key. Each language is measured against English: the text "Please wait,
    // Installing " ends in a blank, so its translations must too, and a closing blank that English
    // lacks fails as well.
    for (size_t column = 1; column < cells.size(); ++column) {
      const std::string& cell = cells[column];
      // At run time an empty text is replaced by the English one, so a gap in a translation would
      // raise no error there.
      EXPECT_FALSE(cell.empty()) << key << " " << header[column];
      // The loader drops leading blanks of a cell, so a text must not start with one.
      EXPECT_NE(cell.rfind(' ', 0), 0u) << key << " " << header[column];
      // Trailing blanks join the text to what the program appends; every language keeps the role.
      EXPECT_EQ(cell.ends_with(' '), cells[1].ends_with(' ')) << key << " " << header[column];
      // The cell is turned into UTF-16 and back and must come out with the same bytes, since the
      // embedded copy of the table is UTF-16 too.
      EXPECT_EQ(Narrow(Widen(cell)), cell) << "not valid UTF-8: " << key << " " << header[column];
    }
    english[key] = cells[1];
    order.push_back(key);
  }

  // Ends the test before the loop can read order past its end; kEnglish holds 96 entries.
  ASSERT_EQ(order.size(), std::size(kEnglish));
  for (size_t i = 0; i < std::size(kEnglish); ++i) {
    EXPECT_EQ(order[i], kEnglish[i].key) << "row " << i + 1;
    // operator[] adds an empty text for a key the file lacks, so a missing key shows as a mismatch
    // and not as a crash.
    EXPECT_EQ(english[kEnglish[i].key], kEnglish[i].text) << kEnglish[i].key;
  }
}

// Guards the build step: the embedded copy has to be the source file in UTF-16 with one byte-order
// mark in front, and nothing lost or changed in between.
TEST(LexiconTableTest, EmbeddedAsUtf16WithByteOrderMark) {
  const std::string contents = ReadLexiconFile();
  const std::optional<std::string_view> data = EmbeddedResources().Find("IDS_STRINGS", "CSV");
  // Both ASSERTs protect the loop: the first allows data to be dereferenced, the second makes sure
  // that i + 1 stays inside the data.
  ASSERT_TRUE(data.has_value());
  ASSERT_EQ(data->size() % 2, 0u);
  std::u16string units;
  for (size_t i = 0; i < data->size(); i += 2) {
    // Low byte first: FF FE becomes 0xFEFF. Without the cast to unsigned char, a byte from 0x80 up
    // could be sign-extended and spoil the high half of the unit.
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>((*data)[i]) |
                                          (static_cast<unsigned char>((*data)[i + 1]) << 8)));
  }
  EXPECT_EQ(units, u"\uFEFF" + Widen(contents));
}

}  // namespace
}  // namespace twk
