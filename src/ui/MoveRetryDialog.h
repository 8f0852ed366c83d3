#pragma once

#include <string>

#include "io/IMoveRetryPrompt.h"

namespace twk {

class DialogBackend;

// The move-retry question as a warning box with Retry and Cancel, captioned with GetWindowTitle()
// and shown through dialogs (not owned; null: the answer is to give up) on the calling thread.
class MoveRetryDialog final : public IMoveRetryPrompt {
 public:
  explicit MoveRetryDialog(DialogBackend* dialogs) : dialogs_(dialogs) {}

  bool AskRetryMove(const std::string& source, const std::string& target) override;

 private:
  DialogBackend* dialogs_;
};

}  // namespace twk
