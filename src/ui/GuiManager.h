#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/DialogBackend.h"
#include "platform/WindowBackend.h"

namespace twk {

class ICancelable;

// The main window and its GUI thread. The workflow thread starts and stops the thread, posts the
// show request and progress values to it, sets the status text and reads the user's cancel
// decision; the GUI thread alone touches the window (through the window backend given at
// construction). With no window backend, or when the backend gives no window, the run goes on
// without a window: posts are dropped and only the status text is kept. The backends are not owned
// and must outlive the object.
//
// Threads: Start, Show, Stop, WaitWhileConfirmationOpen and the dialogs are called on the workflow
// thread; SetOverallProgress, SetFileProgress and SetStatusText on any thread (the download
// worker reports through them); WasCancelledByUser and IsConfirmationOpen on any thread.
class GuiManager {
 public:
  GuiManager(WindowBackend* windows, DialogBackend* dialogs);
  // The GUI thread must have ended (Stop, or the user quit).
  virtual ~GuiManager();
  GuiManager(const GuiManager&) = delete;
  GuiManager& operator=(const GuiManager&) = delete;

  // Starts the GUI thread and returns once its window exists (or the thread ended without one).
  // cancelTarget receives the user's confirmed quit or cancel; it must outlive the thread.
  // Throws Exception "GuiManager is already running." while an earlier GUI thread still runs.
  void Start(ICancelable* cancelTarget);
  // Centres the window and makes it visible.
  void Show();
  // Asks the GUI thread to close its window and waits until it has ended; returns at once when
  // it has ended already.
  void Stop();

  // Per-mille progress of the whole download (85 % of the bar) and of the current file (15 %).
  // On another thread than the GUI thread they are posted; values posted after the GUI thread
  // ended are lost.
  void SetOverallProgress(int32_t perMille);
  void SetFileProgress(int32_t perMille);
  // Sets the bar's total directly (capped at 1000), leaving the shares as they are; the next share
  // change recomputes it. Used by the animated wait of the version check.
  void SetProgressTotal(int32_t perMille);
  int32_t ProgressTotal() const { return total_.load(std::memory_order_acquire); }

  void SetStatusText(const std::u16string& text);
  std::u16string StatusText() const;

  // True once the user confirmed quitting or cancelling in the window; never reset.
  bool WasCancelledByUser() const { return cancelledByUser_.load(std::memory_order_acquire); }
  // True while the window's quit or cancel confirmation is open.
  bool IsConfirmationOpen() const { return confirmationOpen_.load(std::memory_order_acquire); }
  // Returns once no confirmation of the window is open, so that the user's answer is known before
  // the workflow asks or stops anything; repaints the bar once a second while it waits.
  void WaitWhileConfirmationOpen();
  // Whether the GUI thread currently has a window.
  bool HasWindow() const { return hasWindow_.load(std::memory_order_acquire); }

  // The run's notices and questions, through the dialog backend: captioned with the window
  // title, buttons labelled from the lexicon.
  DialogResult ShowError(const std::u16string& text);
  bool AskYesNo(const std::u16string& text);
  // The language dialog: true and *name (possibly empty) when the user confirmed, false on cancel.
  bool ShowLanguageDialog(std::string* name);

 private:
  enum class MessageType { Show, Quit, OverallProgress, FileProgress };
  struct Message {
    MessageType type;
    int32_t value;
  };

  void Post(MessageType type, int32_t value);
  void ThreadBody(ICancelable* cancelTarget);
  // GUI thread only.
  void ApplyShare(int32_t* share, int32_t value);
  void HandleEvent(MainWindow& window, const WindowEvent& event, ICancelable* cancelTarget, bool* quit);
  // Asks the window's confirmation; true when the user confirmed at once (a modal backend). A
  // confirmation opened without blocking is finished by its ConfirmationAnswered event.
  bool Confirm(MainWindow& window, const std::string& key, ICancelable* cancelTarget);
  // Records the answer: on Yes the user's quit (flags, cancel target); true on Yes.
  bool FinishConfirmation(bool yes, ICancelable* cancelTarget);
  void Paint(MainWindow& window);
  void RequestRepaint() { repaint_.store(true, std::memory_order_release); }
  // Brackets a question of the workflow thread, so that a terminal backend leaves the screen to it.
  class QuestionScope;

  WindowBackend* windows_;
  DialogBackend* dialogs_;
  std::thread thread_;
  std::atomic<bool> threadEnded_{true};
  std::thread::id guiThreadId_;

  mutable std::mutex mutex_;  // guards the queue, the status text and the start handshake
  std::condition_variable changed_;
  std::deque<Message> queue_;
  bool accepting_ = false;  // the GUI thread runs its loop and takes messages
  bool started_ = false;
  std::u16string statusText_;

  std::atomic<bool> hasWindow_{false};
  std::atomic<bool> repaint_{false};
  std::atomic<bool> confirmationOpen_{false};
  std::atomic<bool> cancelledByUser_{false};
  std::atomic<int> questionsOpen_{0};
  std::atomic<int32_t> total_{0};

  // GUI thread only.
  int32_t overallShare_ = 0;
  int32_t fileShare_ = 0;
  bool dragging_ = false;
  int dragX_ = 0;
  int dragY_ = 0;
  bool closePending_ = false;
  std::optional<PixelSize> imageSizes_[4];
  bool hasFont_ = false;
};

}  // namespace twk
