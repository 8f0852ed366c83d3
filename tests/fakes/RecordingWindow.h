#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WindowBackend.h"

namespace twk::test {

// A window backend that draws nothing: it records the frames, moves and questions of its window
// and hands the GUI thread the events and answers a test queued. Thread-safe, so a test can queue
// events while the GUI thread runs.
class RecordingWindowBackend final : public WindowBackend {
 public:
  struct Record {
    int windowsCreated = 0;
    int shows = 0;
    std::vector<Frame> frames;
    std::vector<MessageBoxRequest> questions;
    std::vector<std::pair<int, int>> moves;
    PointerShape pointer = PointerShape::Wait;
    bool windowAlive = false;
  };

  // The sizes of the real artwork; set imagesMissing to have no image load.
  bool imagesMissing = false;
  // When set, CreateMainWindow gives no window.
  bool failCreation = false;
  // When set, the window's confirmations open without blocking (recorded as questions); the test
  // answers them with a ConfirmationAnswered event.
  bool openConfirmations = false;

  void QueueEvent(const WindowEvent& event);
  // The answers to the window's questions, in order; No once they run out.
  void QueueAnswer(DialogResult answer);
  // Makes the next question wait until ReleaseQuestion, so a test can look at the open state.
  void HoldNextQuestion();
  void ReleaseQuestion();

  Record Snapshot() const;

  std::unique_ptr<MainWindow> CreateMainWindow(const MainWindowLayout& layout) override;

 private:
  class Window;
  mutable std::mutex mutex_;
  std::deque<WindowEvent> events_;
  std::deque<DialogResult> answers_;
  bool hold_ = false;
  bool released_ = false;
  Record record_;
};

}  // namespace twk::test
