#pragma once

#include <memory>

#include "platform/WindowBackend.h"

namespace twk {

class DialogBackend;

// The main window on a terminal. On a terminal (standard error is a tty) the status text and a
// progress bar are redrawn in place on one line of standard error; otherwise every status change
// is one plain line and progress is printed in steps of 10 %. Ctrl+C (SIGINT) while the window
// exists is the user's close request, which asks the quit confirmation; the window's questions go
// through dialogs (not owned; the console dialogs read the answers; null: every question is
// answered No). The previous SIGINT disposition comes back when the window is destroyed. One
// window at a time.
std::unique_ptr<WindowBackend> MakeConsoleWindowBackend(DialogBackend* dialogs);

}  // namespace twk
