#pragma once

#include <memory>
#include <string>

namespace twk {

// What the console window needs of the system's terminal: standard error to write on, its width,
// and the user's interrupt (Ctrl+C). Made by the platform implementation (posix, win32).
class ConsoleTerminal {
 public:
  // Gives the interrupt back to its previous handler.
  virtual ~ConsoleTerminal() = default;
  // Whether standard error is a terminal (lines may be redrawn in place).
  virtual bool IsTerminal() = 0;
  // The terminal's width in characters, 80 when unknown.
  virtual int Width() = 0;
  // Writes UTF-8 text to standard error.
  virtual void Write(const std::string& text) = 0;
  // Waits up to timeoutMilliseconds for an interrupt; true when one (or more) came since the last
  // call. Interrupts are the program's while the object lives.
  virtual bool WaitForInterrupt(int timeoutMilliseconds) = 0;
};

// One at a time.
std::unique_ptr<ConsoleTerminal> MakeConsoleTerminal();

// Gives the process the terminal it was started from as its standard input, output and error where
// it has none of its own: a Windows program of the graphical subsystem started from a console gets
// no standard handles and attaches to its parent's console; a stream that was redirected stays
// where it was sent. Returns whether it attached (always false on POSIX, where a program keeps
// the streams it was given). Call before the console interface reads or writes.
bool UseParentConsole();

}  // namespace twk
