#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/DialogBackend.h"

namespace twk::test {

// A dialog backend that records every request and answers from a script. When the script runs
// out it answers as a closed box would (No, Cancel, Abort, or Ok for an Ok-only box) and cancels
// the language dialog.
class RecordingDialogs final : public DialogBackend {
 public:
  struct LanguageAnswer {
    bool confirmed = false;
    int chosen = -1;
  };

  void AnswerBoxes(std::vector<DialogResult> answers);
  void AnswerLanguageDialog(LanguageAnswer answer);

  DialogResult ShowMessageBox(const MessageBoxRequest& request) override;
  bool ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) override;

  std::vector<MessageBoxRequest> Boxes() const;
  std::vector<LanguageDialogRequest> LanguageDialogs() const;

 private:
  mutable std::mutex mutex_;
  std::deque<DialogResult> boxAnswers_;
  std::deque<LanguageAnswer> languageAnswers_;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<LanguageDialogRequest> languageDialogs_;
};

}  // namespace twk::test
