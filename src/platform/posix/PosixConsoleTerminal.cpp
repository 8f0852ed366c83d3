/*
 * Shows console text on standard error and turns Ctrl+C into an event that a thread can wait for.
 * The constructor makes a pipe and installs a SIGINT handler, which writes a byte to the pipe;
 * WaitForInterrupt polls the read end and drains it. The handler finds the pipe through
 * g_wakeWrite, so that value must be valid for as long as the handler is installed.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/console/ConsoleTerminal.h"

namespace twk {
namespace {

// The write end of the pipe through which the SIGINT handler wakes the waiting thread.
std::atomic<int> g_wakeWrite{-1};

void OnInterrupt(int) {
  // The signal can land between a failed call and the check of its errno, and write may change
  // errno.
  const int saved = errno;
  const int fd = g_wakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

class PosixConsoleTerminal final : public ConsoleTerminal {
 public:
  PosixConsoleTerminal() {
    int fds[2];
    if (pipe(fds) != 0) return;
    for (int fd : fds) {
      // Non-blocking at both ends: a full pipe must not hang the handler, and the drain loop must
      // stop once the pipe is empty.
      fcntl(fd, F_SETFL, O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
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

  ~PosixConsoleTerminal() override {
    // The old handler comes back before the pipe closes, so a late SIGINT finds no closed
    // descriptor.
    if (handlerInstalled_) sigaction(SIGINT, &previous_, nullptr);
    g_wakeWrite.store(-1);
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
  }

  bool IsTerminal() override { return isatty(STDERR_FILENO) == 1; }

  int Width() override {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
    return 80;
  }

  void Write(const std::string& text) override {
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

  bool WaitForInterrupt(int timeoutMilliseconds) override {
    if (wakeRead_ < 0) return false;
    pollfd fd{wakeRead_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMilliseconds) <= 0) return false;
    char buffer[64];
    bool interrupted = false;
    while (read(wakeRead_, buffer, sizeof buffer) > 0) interrupted = true;
    return interrupted;
  }

 private:
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool handlerInstalled_ = false;
  struct sigaction previous_ {};
};

}  // namespace

std::unique_ptr<ConsoleTerminal> MakeConsoleTerminal() { return std::make_unique<PosixConsoleTerminal>(); }

bool UseParentConsole() { return false; }

}  // namespace twk
