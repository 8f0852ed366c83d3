#include "ui/GuiManager.h"

#include <chrono>

#include "base/Exception.h"
#include "base/Log.h"
#include "io/ICancelable.h"
#include "platform/Termination.h"
#include "ui/Localization.h"
#include "ui/MainWindowFrame.h"
#include "ui/MessageBoxes.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\GuiManager";

// How long the GUI thread waits for a user event before it serves its queue again.
constexpr int kPumpMilliseconds = 15;

// The order is fixed: ThreadBody stores the image sizes by this index, and Paint reads 0 to 3 as
// background, fill, begin cap and end cap.
constexpr const char* kImages[] = {main_window::kBackground, main_window::kProgressFill, main_window::kProgressBegin,
                                   main_window::kProgressEnd};

}  // namespace

// While a question of the workflow thread is open, the GUI thread holds back the window's own
// confirmations (two questions would read the same answers) and tells the backend, once, so that
// a terminal gives the question its lines.
class GuiManager::QuestionScope {
 public:
  explicit QuestionScope(GuiManager* gui) : gui_(gui) {
    // A count rather than a flag, so that overlapping questions keep the window held back until
    // the last one closes.
    gui_->questionsOpen_.fetch_add(1, std::memory_order_acq_rel);
    gui_->RequestRepaint();
    // On the GUI thread itself the wait would be pointless, as that thread is the one that clears
    // repaint_.
    if (gui_->HasWindow() && std::this_thread::get_id() != gui_->guiThreadId_) {
      // Give the GUI thread a moment to clear the terminal's line before the question prints.
      std::unique_lock<std::mutex> lock(gui_->mutex_);
      // The time limit keeps the question from hanging when the GUI thread is busy.
      gui_->changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return !gui_->repaint_.load(); });
    }
  }
  ~QuestionScope() {
    gui_->questionsOpen_.fetch_sub(1, std::memory_order_acq_rel);
    gui_->RequestRepaint();
  }
  QuestionScope(const QuestionScope&) = delete;
  QuestionScope& operator=(const QuestionScope&) = delete;

 private:
  GuiManager* gui_;
};

GuiManager::GuiManager(WindowBackend* windows, DialogBackend* dialogs) : windows_(windows), dialogs_(dialogs) {}

GuiManager::~GuiManager() {
  // The contract says the thread has ended; joining here keeps a forgotten Stop from crashing.
  if (thread_.joinable()) {
    // Post drops the message when the loop has already ended; the join then has nothing to wait
    // for.
    Post(MessageType::Quit, 0);
    thread_.join();
  }
}

void GuiManager::Start(ICancelable* cancelTarget) {
  // A thread that has finished stays joinable until joined. One that is just ending gets up to 100
  // milliseconds; after that a second Start is refused.
  if (thread_.joinable()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!threadEnded_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!threadEnded_.load(std::memory_order_acquire)) throw Exception("GuiManager is already running.");
    // Assigning a new thread to one that is still joinable would terminate the program.
    thread_.join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the new thread exists; a value left from an earlier run would end the wait
    // below at once.
    started_ = false;
    queue_.clear();
  }
  threadEnded_.store(false, std::memory_order_release);
  thread_ = std::thread(&GuiManager::ThreadBody, this, cancelTarget);
  guiThreadId_ = thread_.get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting here ensures that a message posted after Start is not dropped merely because the loop
  // has yet to accept any.
  changed_.wait(lock, [this] { return started_; });
}

void GuiManager::Show() { Post(MessageType::Show, 0); }

void GuiManager::Stop() {
  if (!thread_.joinable()) return;
  Post(MessageType::Quit, 0);
  thread_.join();
}

void GuiManager::Post(MessageType type, int32_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a running loop nobody would empty the queue, so the message is discarded.
    if (!accepting_) return;
    queue_.push_back({type, value});
  }
  changed_.notify_all();
}

void GuiManager::SetOverallProgress(int32_t perMille) {
  // The two shares belong to the GUI thread and have no lock. Other threads therefore send the raw
  // value, and the loop converts it when it serves the message.
  if (std::this_thread::get_id() == guiThreadId_) {
    ApplyShare(&overallShare_, OverallShare(perMille));
  } else {
    Post(MessageType::OverallProgress, perMille);
  }
}

void GuiManager::SetFileProgress(int32_t perMille) {
  if (std::this_thread::get_id() == guiThreadId_) {
    ApplyShare(&fileShare_, FileShare(perMille));
  } else {
    Post(MessageType::FileProgress, perMille);
  }
}

void GuiManager::ApplyShare(int32_t* share, int32_t value) {
  if (*share == value) return;
  *share = value;
  // Shares of 700 and 400 add up to 1100 and are shown as 1000. The exchange returns the previous
  // total, so an unchanged sum causes no repaint.
  int32_t total = overallShare_ + fileShare_;
  if (total > 1000) total = 1000;
  if (total_.exchange(total, std::memory_order_acq_rel) != total) RequestRepaint();
}

void GuiManager::SetProgressTotal(int32_t perMille) {
  // Sets the total past the two shares, which keep their values; the next change of either share
  // replaces this total with their sum. Only the upper end is limited.
  const int32_t capped = perMille > 1000 ? 1000 : perMille;
  if (total_.exchange(capped, std::memory_order_acq_rel) != capped) RequestRepaint();
}

void GuiManager::SetStatusText(const std::u16string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    statusText_ = text;
  }
  RequestRepaint();
}

std::u16string GuiManager::StatusText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statusText_;
}

void GuiManager::WaitWhileConfirmationOpen() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (confirmationOpen_.load(std::memory_order_acquire)) {
    changed_.wait_for(lock, std::chrono::milliseconds(1000));
    // This runs with mutex_ held, so RequestRepaint must not lock it.
    RequestRepaint();
  }
}

DialogResult GuiManager::ShowError(const std::u16string& text) {
  QuestionScope scope(this);
  return ShowErrorBox(*dialogs_, text);
}

bool GuiManager::AskYesNo(const std::u16string& text) {
  QuestionScope scope(this);
  return AskYesNoBox(*dialogs_, text);
}

bool GuiManager::ShowLanguageDialog(std::string* name) {
  QuestionScope scope(this);
  return ::twk::ShowLanguageDialog(*dialogs_, name);
}

void GuiManager::ThreadBody(ICancelable* cancelTarget) {
  WindowBackend* backend = windows_;
  std::unique_ptr<MainWindow> window;
  if (backend != nullptr) {
    MainWindowLayout layout;
    layout.title = GetWindowTitle();
    layout.images.assign(std::begin(kImages), std::end(kImages));
    layout.background = main_window::kBackground;
    window = backend->CreateMainWindow(layout);
  }
  if (window) {
    for (size_t i = 0; i < std::size(kImages); ++i) imageSizes_[i] = window->ImageSize(kImages[i]);
    hasFont_ = window->HasFont();
  }
  overallShare_ = 0;
  fileShare_ = 0;
  dragging_ = false;
  closePending_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = window != nullptr;
    started_ = true;
    hasWindow_.store(window != nullptr, std::memory_order_release);
  }
  changed_.notify_all();
  if (!window) {
    threadEnded_.store(true, std::memory_order_release);
    return;
  }

  RequestRepaint();
  // A request to end the process is this loop's to act on while it runs.
  TerminationListener termination;
  bool quit = false;
  while (!quit) {
    if (TerminationRequested()) {
      TWK_LOG(Info, kUnit) << "The process was asked to end; quitting as confirmed.";
      FinishConfirmation(true, cancelTarget);
      break;
    }
    std::deque<Message> messages;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages.swap(queue_);
    }
    for (const Message& message : messages) {
      switch (message.type) {
        case MessageType::Show:
          window->Show();
          RequestRepaint();
          break;
        case MessageType::Quit:
          quit = true;
          break;
        case MessageType::OverallProgress:
          ApplyShare(&overallShare_, OverallShare(message.value));
          break;
        case MessageType::FileProgress:
          ApplyShare(&fileShare_, FileShare(message.value));
          break;
      }
    }
    if (quit) break;
    if (closePending_ && questionsOpen_.load(std::memory_order_acquire) == 0) {
      closePending_ = false;
      if (Confirm(*window, "INSTALLER_CONFIRM_QUIT", cancelTarget)) break;
    }
    if (repaint_.exchange(false, std::memory_order_acq_rel)) {
      Paint(*window);
      changed_.notify_all();
    }
    WindowEvent event;
    if (window->NextEvent(kPumpMilliseconds, &event)) HandleEvent(*window, event, cancelTarget, &quit);
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    queue_.clear();
    hasWindow_.store(false, std::memory_order_release);
  }
  window.reset();
  threadEnded_.store(true, std::memory_order_release);
  changed_.notify_all();
}

void GuiManager::Paint(MainWindow& window) {
  FrameInputs in;
  in.total = total_.load(std::memory_order_acquire);
  in.background = imageSizes_[0];
  in.fill = imageSizes_[1];
  in.beginCap = imageSizes_[2];
  in.endCap = imageSizes_[3];
  in.hasFont = hasFont_;
  in.title = GetWindowTitle();
  in.cancelLabel = GetText("INSTALLER_DIALOG_CANCEL");
  in.textWidth = [&window](const std::u16string& text) { return window.TextWidth(text); };
  in.status = StatusText();
  Frame frame = ComposeFrame(in);
  frame.questionOpen = questionsOpen_.load(std::memory_order_acquire) > 0;
  window.Present(frame);
}

void GuiManager::HandleEvent(MainWindow& window, const WindowEvent& event, ICancelable* cancelTarget, bool* quit) {
  switch (event.type) {
    case WindowEventType::PointerMove: {
      const WindowArea area = HitTest(event.x, event.y);
      window.SetPointerShape(area == WindowArea::None ? PointerShape::Wait : PointerShape::Hand);
      if (dragging_) {
        // The window moves with the pointer, so the press point stays under it.
        int left = 0;
        int top = 0;
        window.Position(&left, &top);
        // With the press at x 40, the pointer now at 55 and the window's left edge at 100, the new
        // edge is 55 + 100 - 40 = 115.
        window.MoveTo(event.x + left - dragX_, event.y + top - dragY_);
      }
      break;
    }
    case WindowEventType::PointerDown:
      dragX_ = event.x;
      dragY_ = event.y;
      dragging_ = true;
      break;
    case WindowEventType::PointerUp: {
      dragging_ = false;
      // One confirmation at a time: the window waits for the open one's answer.
      if (confirmationOpen_.load(std::memory_order_acquire)) break;
      // The point of release decides which button was meant; where the press began is not checked.
      const WindowArea area = HitTest(event.x, event.y);
      if (area == WindowArea::Close) {
        *quit = Confirm(window, "INSTALLER_CONFIRM_QUIT", cancelTarget);
      } else if (area == WindowArea::Cancel) {
        *quit = Confirm(window, "INSTALLER_CONFIRM_CANCEL", cancelTarget);
      }
      break;
    }
    case WindowEventType::ConfirmationAnswered:
      *quit = FinishConfirmation(event.answer == DialogResult::Yes, cancelTarget);
      break;
    case WindowEventType::CloseRequest:
      // A further close request is dropped while a confirmation is open, but postponed while a
      // workflow question is open.
      if (confirmationOpen_.load(std::memory_order_acquire)) break;
      if (questionsOpen_.load(std::memory_order_acquire) > 0) {
        closePending_ = true;
      } else {
        *quit = Confirm(window, "INSTALLER_CONFIRM_QUIT", cancelTarget);
      }
      break;
  }
}

bool GuiManager::Confirm(MainWindow& window, const std::string& key, ICancelable* cancelTarget) {
  confirmationOpen_.store(true, std::memory_order_release);
  const MessageBoxRequest request = BuildMessageBox(GetText(key), DialogIcon::Question, DialogButtons::YesNo);
  // When the window can show the question itself, the answer arrives later as ConfirmationAnswered
  // and the loop goes on meanwhile. Otherwise Ask delivers the answer right here.
  if (window.OpenConfirmation(request)) return false;
  return FinishConfirmation(window.Ask(request) == DialogResult::Yes, cancelTarget);
}

bool GuiManager::FinishConfirmation(bool yes, ICancelable* cancelTarget) {
  if (yes) {
    // Cancelling comes before confirmationOpen_ is cleared, so a thread leaving
    // WaitWhileConfirmationOpen finds the cancellation already made.
    cancelledByUser_.store(true, std::memory_order_release);
    if (cancelTarget != nullptr) cancelTarget->Cancel();
  }
  {
    // Clearing the flag under the lock keeps the change from slipping between a waiter's check and
    // its wait, which would cost it up to a second.
    std::lock_guard<std::mutex> lock(mutex_);
    confirmationOpen_.store(false, std::memory_order_release);
  }
  changed_.notify_all();
  return yes;
}

}  // namespace twk
