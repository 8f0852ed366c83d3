/*
 * Stands in for real dialogs: each request is recorded, then answered from the front of a queue
 * that the test filled beforehand. Boxes and language dialogs have separate queues and records,
 * all under one mutex, so a test can queue answers or read records while another thread shows
 * dialogs.
 */
#include "fakes/RecordingDialogs.h"

namespace twk::test {

void RecordingDialogs::AnswerBoxes(std::vector<DialogResult> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxAnswers_.insert(boxAnswers_.end(), answers.begin(), answers.end());
}

void RecordingDialogs::AnswerLanguageDialog(LanguageAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  languageAnswers_.push_back(answer);
}

DialogResult RecordingDialogs::ShowMessageBox(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  boxes_.push_back(request);
  if (!boxAnswers_.empty()) {
    // A queued answer is returned as it is, without a check that the box has such a button.
    DialogResult answer = boxAnswers_.front();
    boxAnswers_.pop_front();
    return answer;
  }
  switch (request.buttons) {
    case DialogButtons::Ok: return DialogResult::Ok;
    case DialogButtons::YesNo: return DialogResult::No;
    case DialogButtons::AbortRetryIgnore: return DialogResult::Abort;
    default: return DialogResult::Cancel;
  }
}

bool RecordingDialogs::ShowLanguageDialog(const LanguageDialogRequest& request, int* chosen) {
  std::lock_guard<std::mutex> lock(mutex_);
  languageDialogs_.push_back(request);
  if (languageAnswers_.empty()) return false;
  LanguageAnswer answer = languageAnswers_.front();
  languageAnswers_.pop_front();
  // A cancelled dialog leaves the caller's value in chosen untouched.
  if (answer.confirmed) *chosen = answer.chosen;
  return answer.confirmed;
}

std::vector<MessageBoxRequest> RecordingDialogs::Boxes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so later requests do not change what the caller holds.
  return boxes_;
}

std::vector<LanguageDialogRequest> RecordingDialogs::LanguageDialogs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return languageDialogs_;
}

}  // namespace twk::test
