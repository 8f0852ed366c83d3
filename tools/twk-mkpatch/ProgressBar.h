#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace twk::mkpatch {

// A one-line progress display for long work: the share done, files, bytes, the rate and the time
// left. On a terminal it is redrawn in place; without one it writes a line at the start of a phase
// and at each further tenth of its work, so that a log shows a long run is alive without filling
// up. Thread-safe: workers call Add.
class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressBar(std::ostream& out, bool terminal, Clock clock = std::chrono::steady_clock::now)
      : out_(out), terminal_(terminal), clock_(std::move(clock)) {}
  ~ProgressBar() { Finish(); }

  // Names what the next phases work on ("build_600100"), shown before their labels; empty for
  // nothing.
  void SetSubject(const std::string& subject);
  // Starts a phase named label over totalBytes bytes in totalFiles files (0: not known).
  void Start(const std::string& label, uint64_t totalBytes, uint64_t totalFiles = 0);
  // One more file of the phase is done, of bytes bytes.
  void Add(uint64_t bytes);
  // Ends the phase's line.
  void Finish();

  // "1.5 MiB", "312 KiB", "12 B": sizes as the display and the summaries show them.
  static std::string Size(uint64_t bytes);

 private:
  void Draw(bool force);
  std::string Details(std::chrono::steady_clock::time_point now) const;

  std::ostream& out_;
  bool terminal_;
  Clock clock_;
  std::mutex lock_;
  std::string subject_;
  std::string label_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t totalFiles_ = 0;
  uint64_t doneFiles_ = 0;
  bool active_ = false;
  int lastPermille_ = -1;
  size_t lastWidth_ = 0;
  std::string lastLine_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace twk::mkpatch
