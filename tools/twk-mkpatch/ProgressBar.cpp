/*
 * Tracks one phase of work at a time and prints its progress, either redrawn in place or as log
 * lines. Start resets the counters, Add advances them and Finish fills them up and closes the
 * phase; each takes the lock and then calls Draw, which asks Details for the figures. Draw and
 * Details take no lock themselves and rely on the caller holding it, since the mutex is not
 * recursive. Outside a phase Draw prints nothing.
 */
#include "twk-mkpatch/ProgressBar.h"

#include <algorithm>
#include <cstdio>

namespace twk::mkpatch {
namespace {

// "0:42", "1:05:09".
std::string Duration(double seconds) {
  // Rounds to the nearest second before splitting, so 59.6 becomes 60 and prints "1:00", not
  // "0:60".
  const long long whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

// The unit is chosen on the exact integer and the division done in double to keep the fraction:
// 1536 gives "1.5 KiB".
std::string ProgressBar::Size(uint64_t bytes) {
  char text[32];
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof text, "%.1f KiB", value / 1024.0);
  } else if (bytes < (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%.1f MiB", value / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", value / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

void ProgressBar::SetSubject(const std::string& subject) {
  std::lock_guard<std::mutex> hold(lock_);
  subject_ = subject;
}

void ProgressBar::Start(const std::string& label, uint64_t totalBytes, uint64_t totalFiles) {
  std::lock_guard<std::mutex> hold(lock_);
  // The subject is merged in here, so a later SetSubject leaves the running phase's label alone.
  label_ = subject_.empty() ? label : subject_ + ": " + label;
  total_ = totalBytes;
  done_ = 0;
  totalFiles_ = totalFiles;
  doneFiles_ = 0;
  active_ = true;
  // Below any real tenth, so that the first log line, at 0 %, gets past the check in Draw.
  lastPermille_ = -1;
  lastWidth_ = 0;
  lastLine_.clear();
  started_ = clock_();
  Draw(true);
}

void ProgressBar::Add(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  // The cap keeps the share within 100 % when files turn out larger than announced, and keeps
  // total_ - done_ in Details from wrapping around.
  done_ = std::min(total_, done_ + bytes);
  ++doneFiles_;
  if (totalFiles_ != 0) doneFiles_ = std::min(doneFiles_, totalFiles_);
  Draw(false);
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> hold(lock_);
  // Makes a repeated call harmless, such as the destructor's after an explicit Finish.
  if (!active_) return;
  done_ = total_;
  if (totalFiles_ != 0) doneFiles_ = totalFiles_;
  Draw(true);
  if (terminal_) out_ << "\n" << std::flush;
  active_ = false;
}

std::string ProgressBar::Details(std::chrono::steady_clock::time_point now) const {
  std::string text = std::to_string(doneFiles_) + (totalFiles_ != 0 ? "/" + std::to_string(totalFiles_) : "") +
                     ((totalFiles_ != 0 ? totalFiles_ : doneFiles_) == 1 ? " file, " : " files, ") + Size(done_) + " of " + Size(total_);
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // A rate over the first fraction of a second says little.
  if (seconds >= 0.5 && done_ > 0) {
    // The average since Start: 300 MiB of 400 MiB after 30 s is 10 MiB/s, which leaves "0:10
    // left".
    const double rate = static_cast<double>(done_) / seconds;
    text += ", " + Size(static_cast<uint64_t>(rate)) + "/s";
    if (done_ < total_) text += ", " + Duration(static_cast<double>(total_ - done_) / rate) + " left";
  }
  if (done_ >= total_ && seconds >= 0.5) text += ", " + Duration(seconds);
  return text;
}

void ProgressBar::Draw(bool force) {
  if (!active_) return;
  // A phase without bytes counts as complete, which also avoids dividing by zero.
  const int permille = total_ == 0 ? 1000 : static_cast<int>(done_ * 1000 / total_);
  const auto now = clock_();
  if (!terminal_) {
    // Without a terminal lastPermille_ holds tenths, 0 to 10, and force has no effect. A jump from
    // 20 % to 50 % writes one line.
    const int tenth = permille / 100;
    if (tenth <= lastPermille_) return;
    lastPermille_ = tenth;
    out_ << label_ << ": " << tenth * 10 << " % (" << Details(now) << ")\n" << std::flush;
    return;
  }
  // Redrawing on every small step would cost more than the work on trees of many tiny files.
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastPermille_ = permille;
  lastDraw_ = now;
  constexpr int kWidth = 24;
  // Rounds down: 625 permille fills 625 * 24 / 1000 = 15 cells and leaves 9 dots.
  const int filled = permille * kWidth / 1000;
  char share[16];
  std::snprintf(share, sizeof share, "%d.%d%%", permille / 10, permille % 10);
  std::string line = label_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(kWidth - filled), '.') + "] " + share + "  " + Details(now);
  if (line == lastLine_) return;
  lastLine_ = line;
  // A shorter line than the last one would leave the end of that one behind.
  const size_t width = line.size();
  // The width was taken before padding, so the blanks are not counted as text to be wiped next
  // time.
  if (width < lastWidth_) line += std::string(lastWidth_ - width, ' ');
  lastWidth_ = width;
  out_ << "\r" << line << std::flush;
}

}  // namespace twk::mkpatch
