/*
 * Measures download speed and builds the localized status lines. TransferRate keeps timed byte
 * counts, and a speed of 0 from it means not known yet, which DownloadStatusText answers with a
 * text that has no time left. Both status functions first choose a template by what is known and
 * then fill its placeholders, so the translations decide word order.
 */
#include "updater/DownloadStatus.h"

#include <cmath>
#include <cstdio>

#include "base/Text.h"
#include "ui/Localization.h"

namespace twk {
namespace {

// Long enough to even out bursts of the network, short enough to follow a change of speed.
constexpr auto kWindow = std::chrono::seconds(5);
constexpr double kMegabyte = 1000.0 * 1000.0;

// One decimal, with the decimal mark of the current language.
std::u16string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / kMegabyte);
  std::u16string wide = Widen(text);
  const std::u16string mark = GetText("INSTALLER_DECIMAL_SEPARATOR");
  const size_t dot = wide.find(u'.');
  // An empty mark keeps the dot, so 12500000 bytes still read "12.5".
  if (dot != std::u16string::npos && !mark.empty()) wide.replace(dot, 1, mark);
  return wide;
}

// Replaces the first occurrence only. A template without the placeholder stays unchanged, so
// callers can offer values that the chosen text does not use.
void Fill(std::u16string* text, const std::u16string& placeholder, const std::u16string& value) {
  const size_t at = text->find(placeholder);
  if (at != std::u16string::npos) text->replace(at, placeholder.size(), value);
}

}  // namespace

void TransferRate::Reset() { samples_.clear(); }

void TransferRate::Add(int64_t bytesDone, Clock::time_point now) {
  // With one sample a second from 0 to 7, the sample at 0 goes because the next one is already 6 s
  // old. The sample at 1 stays, since its successor is exactly 5 s old, and the span is 6 s.
  samples_.emplace_back(now, bytesDone);
  // Keep one sample older than the window, so that the span always covers it.
  while (samples_.size() > 2 && now - samples_[1].first > kWindow) samples_.pop_front();
}

double TransferRate::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double seconds = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  // A very short span would give a wild speed, and a zero span would divide by zero.
  if (seconds < 0.5) return 0;
  const double bytes = static_cast<double>(samples_.back().second - samples_.front().second);
  // A count that stands still or falls back gives 0, never a negative speed.
  return bytes > 0 ? bytes / seconds : 0;
}

std::string FormatTimeLeft(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  }
  return text;
}

std::u16string DownloadStatusText(const std::string& fileName, int64_t bytesDone, int64_t bytesTotal, double bytesPerSecond) {
  // A total smaller than the bytes done is treated like no total, so the time left can't become
  // negative.
  const bool sized = bytesTotal > 0 && bytesDone <= bytesTotal;
  const bool timed = sized && bytesPerSecond > 0;
  std::u16string text = GetText(timed   ? "INSTALLER_DOWNLOAD_PROGRESS"
                                : sized ? "INSTALLER_DOWNLOAD_PROGRESS_NO_TIME"
                                        : "INSTALLER_DOWNLOAD_PROGRESS_NO_SIZE");
  Fill(&text, u"{FILE}", Widen(fileName));
  Fill(&text, u"{DONE}", Megabytes(static_cast<double>(bytesDone)));
  Fill(&text, u"{TOTAL}", Megabytes(static_cast<double>(bytesTotal)));
  Fill(&text, u"{SPEED}", Megabytes(bytesPerSecond));
  if (timed) {
    const double left = static_cast<double>(bytesTotal - bytesDone) / bytesPerSecond;
    // Rounding up shows 0:01 rather than 0:00 while a fraction of a second remains. The cap of
    // 360000 s, shown as 100:00:00, is applied before the cast, so a tiny speed can't produce a
    // value too large for int64_t.
    Fill(&text, u"{TIME}", Widen(FormatTimeLeft(static_cast<int64_t>(std::ceil(std::min(left, 360000.0))))));
  }
  return text;
}

std::u16string RetryStatusText(const RetryNotice& notice) {
  // Rounds up to whole seconds: a count of 2001 gives 3, and only a pause of 0 or less selects the
  // text without a wait.
  const int64_t seconds = (notice.pause.count() + 999) / 1000;
  std::u16string text = GetText(seconds > 0 ? "INSTALLER_DOWNLOAD_RETRYING" : "INSTALLER_DOWNLOAD_RETRYING_NOW");
  Fill(&text, u"{SECONDS}", Widen(std::to_string(seconds)));
  Fill(&text, u"{ATTEMPT}", Widen(std::to_string(notice.attempt)));
  Fill(&text, u"{ATTEMPTS}", Widen(std::to_string(notice.attempts)));
  Fill(&text, u"{REASON}", Widen(notice.reason));
  return text;
}

}  // namespace twk
