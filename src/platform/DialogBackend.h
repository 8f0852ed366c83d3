#pragma once

#include <string>
#include <vector>

namespace twk {

enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogButtons { Ok, OkCancel, YesNo, RetryCancel, AbortRetryIgnore };

// The values are the standard button ids, which the relabelling of buttons is keyed on.
enum class DialogResult { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

// The buttons of a box, in the order they are shown.
std::vector<DialogResult> ButtonsOf(DialogButtons buttons);

// What closing a box (or Escape) answers: its negative choice.
DialogResult ClosingAnswer(DialogButtons buttons);

// The system's own English text of a button that a request does not relabel.
std::u16string StandardButtonText(DialogResult button);

struct ButtonLabel {
  DialogResult button;
  std::u16string text;
};

struct MessageBoxRequest {
  std::u16string caption;
  std::u16string text;
  DialogIcon icon = DialogIcon::None;
  DialogButtons buttons = DialogButtons::Ok;
  // Texts for buttons whose standard text is replaced; a button not listed keeps its own.
  std::vector<ButtonLabel> labels;
};

struct LanguageDialogRequest {
  std::u16string caption;
  std::u16string label;             // e.g. "Select preferred language:"
  std::vector<std::string> names;   // the languages' display names, in order
  int selected = -1;                // the entry shown as chosen, or -1 for none
  std::u16string okText;
  std::u16string cancelText;
};

// Modal questions and notices outside the main window. Called on the workflow thread (and on the
// GUI thread for the window's own confirmations); a call blocks until the user answers.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // Returns the button chosen; closing the box counts as Cancel (or No, or Ok for a box that has
  // only that button).
  virtual DialogResult ShowMessageBox(const MessageBoxRequest& request) = 0;
  // Returns true and sets *chosen (-1 when nothing is selected) when the user confirms; false
  // on cancel or close.
  virtual bool ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) = 0;
};

}  // namespace twk
