#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "download/HttpFetch.h"

namespace twk {

// The speed of one download, measured over the last few seconds so that it follows the
// connection's changes without jumping from block to block.
class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // Forgets everything (a new file begins).
  void Reset();
  // bytesDone of the file at time now.
  void Add(int64_t bytesDone, Clock::time_point now);
  // Bytes per second, or 0 while less than half a second has been seen.
  double BytesPerSecond() const;

 private:
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

// The status line of a download in the current language: the file's name, megabytes done and in
// all, the speed and the time left ("Downloading patch_1.dat: 12.5 of 250.0 MB at 3.2 MB/s, 1:14
// left"). Without a total (0) only what is known is shown; without a speed, no time left.
std::u16string DownloadStatusText(const std::string& fileName, int64_t bytesDone, int64_t bytesTotal, double bytesPerSecond);

// The status line while a download waits to be tried again, in the current language with the
// reason in English: "Retrying in 3 s (attempt 2 of 6): the server answered with an error (HTTP
// status 503)"; with no pause left, "Retrying now (attempt 2 of 6): ...".
std::u16string RetryStatusText(const RetryNotice& notice);

// Seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string FormatTimeLeft(int64_t seconds);

}  // namespace twk
