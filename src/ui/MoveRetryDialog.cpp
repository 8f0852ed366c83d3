/*
 * Turns a failed file move into a localized question that names source and target, each on its own
 * paragraph, and reduces the answer to a bool: Retry gives true, while Cancel or another result of
 * the box gives false.
 */
#include "ui/MoveRetryDialog.h"

#include "base/Text.h"
#include "platform/DialogBackend.h"
#include "platform/ShownPath.h"
#include "ui/Localization.h"

namespace twk {

bool MoveRetryDialog::AskRetryMove(const std::string& source, const std::string& target) {
  if (dialogs_ == nullptr) return false;
  MessageBoxRequest request;
  request.caption = GetWindowTitle();
  request.text = GetText("INSTALLER_FAILED_TO_MOVE_THE_FILE") + u"\n\n" + Widen(ShownPath(source)) + u"\n\n" +
                 GetText("INSTALLER_TO") + u"\n\n" + Widen(ShownPath(target)) + u"\n\n" +
                     GetText("INSTALLER_CLOSE_FILES_AND_RETRY");
  request.icon = DialogIcon::Warning;
  request.buttons = DialogButtons::RetryCancel;
  return dialogs_->ShowMessageBox(request) == DialogResult::Retry;
}

}  // namespace twk
