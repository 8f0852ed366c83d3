#include "platform/console/ConsoleWindow.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "io/Text.h"
#include "platform/Platform.h"

namespace twk {
namespace {

// The read and write ends of the pipe through which the SIGINT handler wakes the GUI thread.
std::atomic<int> g_wakeWrite{-1};

void OnInterrupt(int) {
  const int saved = errno;
  const int fd = g_wakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void WriteAll(const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

// Cuts UTF-8 text to at most maxCharacters code points.
std::string Clip(const std::string& text, size_t maxCharacters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == maxCharacters) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

class ConsoleWindow final : public MainWindow {
 public:
  explicit ConsoleWindow(std::u16string title) : title_(Narrow(title)), terminal_(isatty(STDERR_FILENO) == 1) {
    int fds[2];
    if (pipe(fds) == 0) {
      fcntl(fds[0], F_SETFL, O_NONBLOCK);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
      fcntl(fds[0], F_SETFD, FD_CLOEXEC);
      fcntl(fds[1], F_SETFD, FD_CLOEXEC);
      wakeRead_ = fds[0];
      wakeWrite_ = fds[1];
      g_wakeWrite.store(wakeWrite_);
      struct sigaction action {};
      action.sa_handler = OnInterrupt;
      sigemptyset(&action.sa_mask);
      // Restarted reads keep a question that is waiting for its answer intact.
      action.sa_flags = SA_RESTART;
      handlerInstalled_ = sigaction(SIGINT, &action, &previous_) == 0;
    }
  }

  ~ConsoleWindow() override {
    EndLine();
    if (handlerInstalled_) sigaction(SIGINT, &previous_, nullptr);
    g_wakeWrite.store(-1);
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
  }

  std::optional<PixelSize> ImageSize(const std::string&) const override { return std::nullopt; }
  bool HasFont() const override { return true; }

  void Show() override {
    if (!shown_) WriteAll(title_ + "\n");
    shown_ = true;
  }

  void Present(const Frame& frame) override {
    if (!shown_) return;
    if (frame.questionOpen) {
      EndLine();
      return;
    }
    const std::string status = Narrow(frame.statusText);
    const int32_t total = frame.progressTotal < 0 ? 0 : (frame.progressTotal > 1000 ? 1000 : frame.progressTotal);
    if (terminal_) {
      DrawInPlace(status, total);
    } else {
      if (status != lastStatus_) {
        WriteAll(status + "\n");
        lastStatus_ = status;
      }
      const int bucket = total / 100;
      if (bucket != lastBucket_) {
        lastBucket_ = bucket;
        if (bucket > 0) WriteAll("  " + std::to_string(bucket * 10) + " %\n");
      }
    }
  }

  bool NextEvent(int timeoutMilliseconds, WindowEvent* event) override {
    if (wakeRead_ < 0) return false;
    pollfd fd{wakeRead_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMilliseconds) <= 0) return false;
    char buffer[64];
    bool interrupted = false;
    while (read(wakeRead_, buffer, sizeof buffer) > 0) interrupted = true;
    if (!interrupted) return false;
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
    DialogBackend* dialogs = GetPlatform().dialogs;
    if (dialogs == nullptr) return DialogResult::No;
    const DialogResult answer = dialogs->ShowMessageBox(request);
    return answer == DialogResult::Yes ? DialogResult::Yes : DialogResult::No;
  }

 private:
  void DrawInPlace(const std::string& status, int32_t total) {
    const int width = TerminalWidth();
    const int barCells = 24;
    const int filled = total * barCells / 1000;
    std::string bar = " [" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(barCells - filled), '-') + "] " +
                      std::to_string(total / 10) + " %";
    const int room = width - 1 - static_cast<int>(bar.size());
    std::string line = Clip(status, room > 0 ? static_cast<size_t>(room) : 0) + bar;
    if (line == drawnLine_ && lineActive_) return;
    WriteAll("\r\033[K" + line);
    drawnLine_ = line;
    lineActive_ = true;
  }

  void EndLine() {
    if (!lineActive_) return;
    WriteAll("\n");
    lineActive_ = false;
    drawnLine_.clear();
  }

  std::string title_;
  bool terminal_;
  bool shown_ = false;
  bool lineActive_ = false;
  std::string drawnLine_;
  std::string lastStatus_;
  int lastBucket_ = 0;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool handlerInstalled_ = false;
  struct sigaction previous_ {};
};

class ConsoleWindowBackend final : public WindowBackend {
 public:
  std::unique_ptr<MainWindow> CreateMainWindow(const MainWindowLayout& layout) override {
    return std::make_unique<ConsoleWindow>(layout.title);
  }
};

}  // namespace

std::unique_ptr<WindowBackend> MakeConsoleWindowBackend() { return std::make_unique<ConsoleWindowBackend>(); }

}  // namespace twk
