/*
 * Shows the main window as text on the console and reports the user's interrupt as a close
 * request. Once Show has written the title, Present either redraws one line of status and progress
 * bar in place or, when the output is no terminal, appends a line for each change. The redrawn
 * line stays open without a newline, so EndLine must run before a question or the window's end.
 */
#include "platform/console/ConsoleWindow.h"

#include <string>

#include "base/Text.h"
#include "platform/DialogBackend.h"
#include "platform/console/ConsoleTerminal.h"

namespace twk {
namespace {

// Cuts UTF-8 text to at most maxCharacters code points.
std::string Clip(const std::string& text, size_t maxCharacters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls before a whole code point:
    // "aé" is three bytes, and a limit of 1 returns "a".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == maxCharacters) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

class ConsoleWindow final : public MainWindow {
 public:
  ConsoleWindow(std::u16string title, DialogBackend* dialogs)
      : title_(Narrow(title)), dialogs_(dialogs), console_(MakeConsoleTerminal()), terminal_(console_->IsTerminal()) {}

  ~ConsoleWindow() override { EndLine(); }

  std::optional<PixelSize> ImageSize(const std::string&) const override { return std::nullopt; }
  bool HasFont() const override { return true; }

  void Show() override {
    if (!shown_) console_->Write(title_ + "\n");
    shown_ = true;
  }

  void Present(const Frame& frame) override {
    if (!shown_) return;
    if (frame.questionOpen) {
      // Also forgets the drawn line, so the first frame after the question draws the bar again
      // even when nothing changed.
      EndLine();
      return;
    }
    const std::string status = Narrow(frame.statusText);
    const int32_t total = frame.progressTotal < 0 ? 0 : (frame.progressTotal > 1000 ? 1000 : frame.progressTotal);
    if (terminal_) {
      DrawInPlace(status, total);
    } else {
      if (status != lastStatus_) {
        console_->Write(status + "\n");
        lastStatus_ = status;
      }
      // One line per ten percent: 370 gives bucket 3, "30 %". A fall back to 0 is remembered but
      // not printed.
      const int bucket = total / 100;
      if (bucket != lastBucket_) {
        lastBucket_ = bucket;
        if (bucket > 0) console_->Write("  " + std::to_string(bucket * 10) + " %\n");
      }
    }
  }

  bool NextEvent(int timeoutMilliseconds, WindowEvent* event) override {
    if (!console_->WaitForInterrupt(timeoutMilliseconds)) return false;
    event->type = WindowEventType::CloseRequest;
    event->x = 0;
    event->y = 0;
    return true;
  }

  void SetPointerShape(PointerShape) override {}
  void Position(int* left, int* top) const override {
    *left = 0;
    *top = 0;
  }
  void MoveTo(int, int) override {}

  DialogResult Ask(const MessageBoxRequest& request) override {
    EndLine();
    if (dialogs_ == nullptr) return DialogResult::No;
    const DialogResult answer = dialogs_->ShowMessageBox(request);
    // A box may also return Cancel or Ok; everything but Yes counts as No.
    return answer == DialogResult::Yes ? DialogResult::Yes : DialogResult::No;
  }

 private:
  void DrawInPlace(const std::string& status, int32_t total) {
    const int width = console_->Width();
    const int barCells = 24;
    // Rounds down, so the bar fills only at the end: 500 gives 12 cells, 999 gives 23.
    const int filled = total * barCells / 1000;
    std::string bar = " [" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(barCells - filled), '-') + "] " +
                      std::to_string(total / 10) + " %";
    // The last column stays free, since a wrapped line could not be redrawn with "\r". At width 80
    // and "50 %" the bar takes 32, leaving 47 for the status.
    const int room = width - 1 - static_cast<int>(bar.size());
    std::string line = Clip(status, room > 0 ? static_cast<size_t>(room) : 0) + bar;
    if (line == drawnLine_ && lineActive_) return;
    // Erases the old line first, so a shorter one leaves no remains.
    console_->Write("\r\033[K" + line);
    drawnLine_ = line;
    lineActive_ = true;
  }

  void EndLine() {
    if (!lineActive_) return;
    console_->Write("\n");
    lineActive_ = false;
    drawnLine_.clear();
  }

  std::string title_;
  DialogBackend* dialogs_;
  // Must stay declared before terminal_, whose initializer calls it.
  std::unique_ptr<ConsoleTerminal> console_;
  bool terminal_;
  bool shown_ = false;
  bool lineActive_ = false;
  std::string drawnLine_;
  std::string lastStatus_;
  int lastBucket_ = 0;
};

class ConsoleWindowBackend final : public WindowBackend {
 public:
  explicit ConsoleWindowBackend(DialogBackend* dialogs) : dialogs_(dialogs) {}

  std::unique_ptr<MainWindow> CreateMainWindow(const MainWindowLayout& layout) override {
    return std::make_unique<ConsoleWindow>(layout.title, dialogs_);
  }

 private:
  DialogBackend* dialogs_;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeConsoleWindowBackend(DialogBackend* dialogs) {
  return std::make_unique<ConsoleWindowBackend>(dialogs);
}

}  // namespace twk
