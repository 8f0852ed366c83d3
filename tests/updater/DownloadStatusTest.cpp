/*
 * Checks the measured download speed and the status lines made from it, including the countdown
 * before a retry. The speed tests feed in made-up times, so nothing waits. The text tests switch
 * the process-wide language and initialise the localization again before they end.
 */
#include "updater/DownloadStatus.h"

#include <gtest/gtest.h>

#include "base/Text.h"
#include "ui/Localization.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

using namespace std::chrono_literals;

// Add takes the total received so far, not the bytes since the last call.
TEST(DownloadStatusTest, RateFollowsTheLastSecondsOnly) {
  TransferRate rate;
  const auto start = TransferRate::Clock::time_point{} + 100s;
  rate.Add(0, start);
  rate.Add(100'000, start + 200ms);
  EXPECT_EQ(rate.BytesPerSecond(), 0) << "less than half a second is no measure";
  // 1 MB/s for ten seconds, then 4 MB/s: after six seconds more only the new speed counts.
  for (int s = 1; s <= 10; ++s) rate.Add(int64_t{s} * 1'000'000, start + std::chrono::seconds(s));
  EXPECT_NEAR(rate.BytesPerSecond(), 1'000'000, 1);
  // The totals run on from 10 MB at ten seconds to 34 MB at sixteen. An average over the whole
  // transfer would be about 2.1 MB/s, so 4 MB/s shows that the older samples have dropped out.
  for (int s = 1; s <= 6; ++s) rate.Add(10'000'000 + int64_t{s} * 4'000'000, start + std::chrono::seconds(10 + s));
  EXPECT_NEAR(rate.BytesPerSecond(), 4'000'000, 1);
  rate.Reset();
  EXPECT_EQ(rate.BytesPerSecond(), 0);
}

TEST(DownloadStatusTest, TextsInTheLanguageOfTheRun) {
  InitializeLocalization(test::ProgramResources());
  struct Case {
    const char* language;
    int64_t done, total;
    double speed;
    const char* text;
  };
  // In the first case 237.5 MB remain, which at 3.2 MB/s is 74.2 seconds, rounded up to 1:15.
  // Without a speed the rate and the time left are dropped; without a total, the total and the
  // time left.
  const Case cases[] = {
      {"English", 12'500'000, 250'000'000, 3'200'000, "Downloading patch_1.dat: 12.5 of 250.0 MB at 3.2 MB/s, 1:15 left"},
      {"English", 12'500'000, 250'000'000, 0, "Downloading patch_1.dat: 12.5 of 250.0 MB"},
      {"English", 12'500'000, 0, 50'000, "Downloading patch_1.dat: 12.5 MB at 0.1 MB/s"},
      {"English", 0, 7'200'000'000, 1'000'000, "Downloading patch_1.dat: 0.0 of 7200.0 MB at 1.0 MB/s, 2:00:00 left"},
      {"German", 12'500'000, 250'000'000, 3'200'000, "patch_1.dat wird heruntergeladen: 12,5 von 250,0 MB mit 3,2 MB/s, noch 1:15"},
      {"Japanese", 12'500'000, 250'000'000, 3'200'000, "patch_1.dat をダウンロード中: 12.5 / 250.0 MB（3.2 MB/秒、残り 1:15）"},
  };
  for (const Case& c : cases) {
    SelectLanguage(c.language);
    EXPECT_EQ(Narrow(DownloadStatusText("patch_1.dat", c.done, c.total, c.speed)), c.text) << c.language;
  }
  InitializeLocalization(test::ProgramResources());
  EXPECT_EQ(FormatTimeLeft(0), "0:00");
  EXPECT_EQ(FormatTimeLeft(59), "0:59");
  EXPECT_EQ(FormatTimeLeft(3599), "59:59");
  EXPECT_EQ(FormatTimeLeft(3600), "1:00:00");
}

TEST(DownloadStatusTest, RetriesCountDownInEveryLanguageWithTheReasonInEnglish) {
  InitializeLocalization(test::ProgramResources());
  // A pause of 2400 ms is shown rounded up as 3 s, and a pause of zero as "now".
  const RetryNotice waiting{2, 6, 2400ms, "the server answered with an error (HTTP status 503)"};
  RetryNotice starting = waiting;
  starting.pause = 0ms;
  EXPECT_EQ(Narrow(RetryStatusText(waiting)),
            "Retrying in 3 s (attempt 2 of 6): the server answered with an error (HTTP status 503)");
  EXPECT_EQ(Narrow(RetryStatusText(starting)),
            "Retrying now (attempt 2 of 6): the server answered with an error (HTTP status 503)");
  for (const std::string& language : GetLanguageNames()) {
    SelectLanguage(language);
    for (const RetryNotice& notice : {waiting, starting}) {
      const std::string text = Narrow(RetryStatusText(notice));
      // A brace left in the text would be a placeholder that was not filled in.
      EXPECT_EQ(text.find('{'), std::string::npos) << language << ": " << text;
      EXPECT_NE(text.find(notice.reason), std::string::npos) << language << ": " << text;
      EXPECT_NE(text.find('6'), std::string::npos) << language << ": " << text;
      // The reason holds "503" followed by a bracket, so "3 " with a space can come only from the
      // seconds.
      EXPECT_EQ(text.find("3 ") != std::string::npos, notice.pause.count() > 0) << language << ": " << text;
    }
  }
  InitializeLocalization(test::ProgramResources());
}

}  // namespace
}  // namespace twk
