#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>

#include "platform/DialogBackend.h"

namespace twk {

// Questions and notices on the console. The box goes to the output as plain lines (caption and
// icon, the text, the choices with their labels); the answer is one line of input:
//   - a button's standard word (ok, cancel, yes, no, retry, abort, ignore) or its label, ignoring
//     case; on a terminal also the choice's number;
//   - in the language dialog a language name (ignoring case) or its number; an empty line or "ok"
//     keeps the preselected language, "cancel" cancels.
// An answer that fits no choice is reported and the next line is read; when the input is not a
// terminal, after kMaxWrongAnswers such answers the question gives up. At the end of the input, on
// giving up, and once the process was asked to end (platform/Termination.h; a question waiting on
// standard input notices within a tenth of a second), a box is answered No, or Cancel, or Abort,
// or Ok when that is its only button, and the language dialog is cancelled: a run without input
// never waits. Thread-safe: one question at a time.
class ConsoleDialogs final : public DialogBackend {
 public:
  // terminal: the input is a person at a terminal, so prompts are shown and numbers accepted.
  ConsoleDialogs(std::istream& input, std::ostream& output, bool terminal);

  static constexpr int kMaxWrongAnswers = 3;

  DialogResult ShowMessageBox(const MessageBoxRequest& request) override;
  bool ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) override;

 private:
  bool ReadAnswer(std::string* line);

  std::istream& input_;
  std::ostream& output_;
  bool terminal_;
  std::mutex mutex_;
};

// The console dialogs of this process: standard input and standard error, a terminal when standard
// input is one.
std::unique_ptr<DialogBackend> MakeConsoleDialogs();

}  // namespace twk
