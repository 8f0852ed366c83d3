#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace twk::mkpatch {

// A one-line progress bar for long work, redrawn in place on a terminal. Without a terminal it
// writes a line "<label>: <n> %" at the start of a phase and at each further tenth of its work.
// Thread-safe: workers call Add.
class ProgressBar {
 public:
  ProgressBar(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  ~ProgressBar() { Finish(); }

  // Starts a phase named label whose work adds up to total units.
  void Start(const std::string& label, uint64_t total);
  void Add(uint64_t units);
  // Ends the phase's line.
  void Finish();

 private:
  void Draw(bool force);

  std::ostream& out_;
  bool terminal_;
  std::mutex lock_;
  std::string label_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  bool active_ = false;
  int lastPermille_ = -1;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace twk::mkpatch
