#include <windows.h>

#include <atomic>
#include <cstdio>
#include <tuple>

#include "base/Text.h"
#include "platform/Termination.h"
#include "platform/console/ConsoleTerminal.h"

namespace twk {
namespace {

// The event that the console's control handler (run on a thread of the system's) sets.
std::atomic<HANDLE> g_interrupt{nullptr};
// Whether nobody at a console could confirm the quit an interrupt asks for.
std::atomic<bool> g_interruptEnds{false};

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  HANDLE event = g_interrupt.load();
  if (event == nullptr) return FALSE;
  // Without a person at the console the interrupt is the end of the run; it also ends a question
  // that waits on standard input.
  if (g_interruptEnds.load()) RequestTermination();
  ::SetEvent(event);
  return TRUE;
}

class Win32ConsoleTerminal final : public ConsoleTerminal {
 public:
  Win32ConsoleTerminal() : error_(::GetStdHandle(STD_ERROR_HANDLE)) {
    interrupt_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (interrupt_ == nullptr) return;
    g_interrupt.store(interrupt_);
    DWORD inputMode = 0;
    g_interruptEnds.store(::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &inputMode) == 0);
    handlerInstalled_ = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  }

  ~Win32ConsoleTerminal() override {
    if (handlerInstalled_) ::SetConsoleCtrlHandler(OnControl, FALSE);
    g_interrupt.store(nullptr);
    if (interrupt_ != nullptr) ::CloseHandle(interrupt_);
  }

  bool IsTerminal() override {
    DWORD mode = 0;
    return error_ != nullptr && error_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(error_, &mode) != 0;
  }

  int Width() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(error_, &info)) {
      // Both edges are inclusive: 0 to 119 is 120 columns.
      const int width = info.srWindow.Right - info.srWindow.Left + 1;
      if (width > 20) return width;
    }
    return 80;
  }

  void Write(const std::string& text) override {
    if (error_ == nullptr || error_ == INVALID_HANDLE_VALUE) return;
    // A console takes UTF-16 whatever its code page; a file or pipe gets the UTF-8 bytes.
    if (IsTerminal()) {
      const std::u16string wide = Widen(text);
      DWORD written = 0;
      ::WriteConsoleW(error_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      DWORD written = 0;
      // A write may take only part of the data; one that takes nothing ends the loop, which would
      // otherwise spin.
      if (!::WriteFile(error_, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
      data += written;
      left -= written;
    }
  }

  bool WaitForInterrupt(int timeoutMilliseconds) override {
    if (interrupt_ == nullptr) return false;
    // A timeout of -1 converts to INFINITE.
    return ::WaitForSingleObject(interrupt_, static_cast<DWORD>(timeoutMilliseconds)) == WAIT_OBJECT_0;
  }

 private:
  HANDLE error_;
  HANDLE interrupt_ = nullptr;
  bool handlerInstalled_ = false;
};

}  // namespace

std::unique_ptr<ConsoleTerminal> MakeConsoleTerminal() { return std::make_unique<Win32ConsoleTerminal>(); }

bool UseParentConsole() {
  const auto missing = [](DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool input = missing(STD_INPUT_HANDLE);
  const bool output = missing(STD_OUTPUT_HANDLE);
  const bool error = missing(STD_ERROR_HANDLE);
  if (!input && !output && !error) return false;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  // The C streams (and the C++ ones over them) are opened again on the console; the system's
  // handles follow, for the console terminal.
  if (input && std::freopen("CONIN$", "r", stdin) != nullptr) {
    ::SetStdHandle(STD_INPUT_HANDLE, ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
  }
  for (const auto& [isMissing, stream, which] : {std::tuple{output, stdout, STD_OUTPUT_HANDLE}, std::tuple{error, stderr, STD_ERROR_HANDLE}}) {
    if (!isMissing || std::freopen("CONOUT$", "w", stream) == nullptr) continue;
    ::SetStdHandle(which, ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  }
  return true;
}

}  // namespace twk
