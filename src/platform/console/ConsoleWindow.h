#pragma once

#include <memory>

#include "platform/WindowBackend.h"

namespace twk {

// The main window on a terminal. On a terminal (standard error is a tty) the status text and a
// progress bar are redrawn in place on one line of standard error; otherwise every status change
// is one plain line and progress is printed in steps of 10 %. Ctrl+C (SIGINT) while the window
// exists is the user's close request, which asks the quit confirmation; the window's questions go
// through GetPlatform().dialogs (the console dialogs read the answers). The previous SIGINT
// disposition comes back when the window is destroyed. One window at a time.
std::unique_ptr<WindowBackend> MakeConsoleWindowBackend();

}  // namespace twk
