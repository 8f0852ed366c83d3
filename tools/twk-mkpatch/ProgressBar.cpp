#include "twk-mkpatch/ProgressBar.h"

#include <algorithm>

namespace twk::mkpatch {

void ProgressBar::Start(const std::string& label, uint64_t total) {
  std::lock_guard<std::mutex> hold(lock_);
  label_ = label;
  total_ = total;
  done_ = 0;
  active_ = true;
  lastPermille_ = -1;
  Draw(true);
}

void ProgressBar::Add(uint64_t units) {
  std::lock_guard<std::mutex> hold(lock_);
  done_ = std::min(total_, done_ + units);
  Draw(false);
}

void ProgressBar::Finish() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!active_) return;
  done_ = total_;
  Draw(true);
  if (terminal_) out_ << "\n" << std::flush;
  active_ = false;
}

void ProgressBar::Draw(bool force) {
  if (!active_) return;
  int permille = total_ == 0 ? 1000 : static_cast<int>(done_ * 1000 / total_);
  if (!terminal_) {
    // A log gets one line per tenth of the work, so a long run shows it is alive without
    // flooding the file.
    const int tenth = permille / 100;
    if (tenth <= lastPermille_) return;
    lastPermille_ = tenth;
    out_ << label_ << ": " << tenth * 10 << " %\n" << std::flush;
    return;
  }
  auto now = std::chrono::steady_clock::now();
  // Redrawing on every small step would cost more than the work on trees of many tiny files.
  if (!force && (permille == lastPermille_ || now - lastDraw_ < std::chrono::milliseconds(100))) return;
  lastPermille_ = permille;
  lastDraw_ = now;
  constexpr int kWidth = 30;
  int filled = permille * kWidth / 1000;
  out_ << "\r" << label_ << " [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
       << permille / 10 << "." << permille % 10 << "%" << std::flush;
}

}  // namespace twk::mkpatch
