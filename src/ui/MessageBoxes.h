#pragma once

#include <string>

#include "platform/DialogBackend.h"

namespace twk {

// Message boxes and the language dialog as the program shows them: captioned with
// GetWindowTitle(), with the lexicon's texts for the standard buttons (OK, Cancel, Retry, Yes, No;
// Abort and Ignore keep their own). They are shown through the dialog backend given, on the calling
// thread and block until answered.

// The request for a box with the given text, icon and buttons, its labels taken from the lexicon.
MessageBoxRequest BuildMessageBox(const std::u16string& text, DialogIcon icon, DialogButtons buttons);

// Shows the box and returns the button chosen.
DialogResult ShowMessageBox(DialogBackend& dialogs, const std::u16string& text, DialogIcon icon, DialogButtons buttons);

// An error notice with an OK button.
DialogResult ShowErrorBox(DialogBackend& dialogs, const std::u16string& text);
// A warning notice with an OK button.
DialogResult ShowWarningBox(DialogBackend& dialogs, const std::u16string& text);
// A question with Yes and No; true for Yes.
bool AskYesNoBox(DialogBackend& dialogs, const std::u16string& text);

// The language dialog's request: every language, the current one preselected.
LanguageDialogRequest BuildLanguageDialog();

// Shows the language dialog. True when the user confirmed; *name is then the chosen display name,
// empty when none was selected. False on cancel or close.
bool ShowLanguageDialog(DialogBackend& dialogs, std::string* name);

}  // namespace twk
