/*
 * Simulates the main window without drawing anything: calls on the window are written into the
 * backend's record, and events and answers come from queues that the test fills. The window keeps
 * only its position itself; queues, record and hold flags live in the backend under its mutex, so
 * a test thread can steer and inspect a window that another thread is using. A question can also
 * be held open until the test releases it.
 */
#include "fakes/RecordingWindow.h"

#include <chrono>
#include <thread>

namespace twk::test {

// Holds a plain pointer to its backend and locks the backend's mutex even in the destructor, so
// the backend must outlive the window.
class RecordingWindowBackend::Window final : public MainWindow {
 public:
  explicit Window(RecordingWindowBackend* owner) : owner_(owner) {}
  ~Window() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->record_.windowAlive = false;
  }

  std::optional<PixelSize> ImageSize(const std::string& image) const override {
    if (owner_->imagesMissing) return std::nullopt;
    if (image == "IDR_BACKGROUND") return PixelSize{532, 481};
    if (image == "IDR_ENDPROGRESSUNIT") return PixelSize{5, 23};
    return PixelSize{2, 23};
  }
  bool HasFont() const override { return true; }

  void Show() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    ++owner_->record_.shows;
  }
  void Present(const Frame& frame) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->record_.frames.push_back(frame);
  }
  bool NextEvent(int timeoutMilliseconds, WindowEvent* event) override {
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      if (!owner_->events_.empty()) {
        *event = owner_->events_.front();
        owner_->events_.pop_front();
        return true;
      }
    }
    // The sleep is outside the lock so that QueueEvent can get in. An event queued meanwhile does
    // not cut the wait short; the next call delivers it.
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMilliseconds));
    return false;
  }
  void SetPointerShape(PointerShape shape) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->record_.pointer = shape;
  }
  void Position(int* left, int* top) const override {
    *left = left_;
    *top = top_;
  }
  void MoveTo(int left, int top) override {
    left_ = left;
    top_ = top;
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->record_.moves.emplace_back(left, top);
  }
  bool OpenConfirmation(const MessageBoxRequest& request) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    // A refused confirmation is not recorded.
    if (!owner_->openConfirmations) return false;
    owner_->record_.questions.push_back(request);
    return true;
  }
  DialogResult Ask(const MessageBoxRequest& request) override {
    bool hold = false;
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      // The question is recorded before any waiting, so a test can see in a Snapshot that it is
      // open and only then release it.
      owner_->record_.questions.push_back(request);
      hold = owner_->hold_;
      // Taking the flag back here makes one HoldNextQuestion hold one question only.
      owner_->hold_ = false;
    }
    // The lock is taken anew in each round and dropped before the next sleep, which lets
    // ReleaseQuestion and QueueAnswer through.
    while (hold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      if (owner_->released_) {
        owner_->released_ = false;
        hold = false;
      }
    }
    // The answer is picked after the hold ends, so one queued while the question was open still
    // counts. With an empty queue the answer is No.
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (owner_->answers_.empty()) return DialogResult::No;
    const DialogResult answer = owner_->answers_.front();
    owner_->answers_.pop_front();
    return answer;
  }

 private:
  RecordingWindowBackend* owner_;
  int left_ = 100;
  int top_ = 50;
};

void RecordingWindowBackend::QueueEvent(const WindowEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

void RecordingWindowBackend::QueueAnswer(DialogResult answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(answer);
}

void RecordingWindowBackend::HoldNextQuestion() {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_ = true;
  // Clears a release left from earlier, which would otherwise end the new hold at its first check.
  released_ = false;
}

void RecordingWindowBackend::ReleaseQuestion() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
}

RecordingWindowBackend::Record RecordingWindowBackend::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return record_;
}

std::unique_ptr<MainWindow> RecordingWindowBackend::CreateMainWindow(const MainWindowLayout&) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failCreation) return nullptr;
  ++record_.windowsCreated;
  // One flag serves the whole backend: destroying any of its windows clears it, even if another
  // still exists.
  record_.windowAlive = true;
  return std::make_unique<Window>(this);
}

}  // namespace twk::test
