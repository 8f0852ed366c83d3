/*
 * Builds sample status lines and runs a status through the real frame composition, so that tests
 * can compare each resulting text with the width it may take. The two functions are meant to be
 * chained: a string from the first goes in as the status of the second. Both look texts up in the
 * language current at the call, so after a language switch they have to be called again.
 */
#include "fakes/MainWindowTexts.h"

#include "ui/Localization.h"
#include "updater/DownloadStatus.h"

namespace twk::test {

std::vector<std::u16string> StatusTextsOfARun() {
  constexpr int64_t kMegabyte = 1000 * 1000;
  std::vector<std::u16string> statuses;
  for (const char* key : {"INSTALLER_CHECKING_INSTALLATION", "INSTALLER_PATCHING_AND_DOWNLOADING_STATUS",
                          "INSTALLER_REINSTALLING_STATUS", "INSTALLER_REPAIRING_STATUS",
                          "INSTALLER_RETRIEVING_VERSION_STATUS"}) {
    statuses.push_back(GetText(key));
  }
  statuses.push_back(GetText("INSTALLER_WINDOW_FILE") + u" Tarnwick_Multiplayer_Localized_Voices.pak");
  statuses.push_back(DownloadStatusText("patch_1.dat", 1700 * 1000, 30400 * kMegabyte / 1000, 0.6 * kMegabyte));
  statuses.push_back(DownloadStatusText("patch_1.dat", 1700 * 1000, 30400 * kMegabyte / 1000, 0));
  statuses.push_back(DownloadStatusText("patch_1.dat", 1700 * 1000, 0, 0.6 * kMegabyte));
  // The 64-bit kMegabyte keeps these products from overflowing an int: the total is about 2.3 *
  // 10^12 bytes, at a speed of 10,000.
  statuses.push_back(DownloadStatusText("patch_12.dat", 1234567 * kMegabyte, 2345678 * kMegabyte, 0.01 * kMegabyte));
  const std::string reason =
      "the server did not answer in time (Operation timed out after 30000 milliseconds with 0 out of 0 bytes received)";
  statuses.push_back(RetryStatusText(RetryNotice{2, 6, std::chrono::milliseconds(16000), reason}));
  statuses.push_back(RetryStatusText(RetryNotice{6, 6, std::chrono::milliseconds(0), reason}));
  return statuses;
}

std::vector<FittedText> ComposeMainWindowTexts(const std::u16string& status, const TextWidthMeasure& measure) {
  FrameInputs in;
  in.hasFont = true;
  in.title = GetWindowTitle();
  in.cancelLabel = GetText("INSTALLER_DIALOG_CANCEL");
  in.status = status;
  in.textWidth = measure;
  const Frame frame = ComposeFrame(in);
  // ComposeFrame gives the three texts in this order.
  const int limits[] = {main_window::kCancelLabelMaxWidth, main_window::kCaptionMaxWidth, main_window::kStatusMaxWidth};
  std::vector<FittedText> texts;
  // Limits are paired with texts by position alone. The bound of 3 keeps the index inside limits,
  // and a frame with fewer texts gives a shorter result.
  for (size_t i = 0; i < frame.texts.size() && i < 3; ++i) texts.push_back({frame.texts[i].text, limits[i]});
  return texts;
}

}  // namespace twk::test
