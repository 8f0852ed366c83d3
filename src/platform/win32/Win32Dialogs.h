#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/DialogBackend.h"
#include "platform/FontCatalog.h"

namespace twk {

// The system's message boxes and the language dialog of the program's resources.
//
// A message box is MessageBoxW, top-most and brought to the foreground, owned by the main window
// while one exists (Win32MainWindowHandle) and by nothing otherwise. A WH_CBT hook of the calling
// thread, set for the box alone, catches the box as it is made; once the box has initialised
// itself, its buttons get the request's labels and are widened (the box too) until each label
// fits, and the box gets the dialog face when the language needs one other than the system's. The language dialog is template 134 with icon 109:
// its combo box lists the names, OK and Cancel carry the request's texts.
//
// A termination request of the process closes an open box with its closing answer (the dialog
// with Cancel). When no box can be shown (no desktop), the question goes to the console.
// Callable on any thread; each call blocks until answered.
std::unique_ptr<DialogBackend> MakeWin32DialogBackend(std::function<FontFace()> dialogFont);

// One message box as above, owned by owner (or none); false in *shown when it could not be shown.
DialogResult ShowWin32MessageBox(HWND owner, const MessageBoxRequest& request, const FontFace& face, bool* shown);

// The language dialog's resource and its controls.
constexpr int kLanguageDialogId = 134;
constexpr int kLanguageListId = 1006;
constexpr int kLanguageLabelId = 1008;
constexpr int kWindowIconId = 109;

}  // namespace twk
