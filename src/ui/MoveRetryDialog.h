#pragma once

#include <string>

#include "io/IMoveRetryPrompt.h"

namespace twk {

// The move-retry question as a warning box with Retry and Cancel, captioned with GetWindowTitle()
// and shown through GetPlatform().dialogs on the calling thread. Without a dialog backend the answer
// is to give up.
class MoveRetryDialog final : public IMoveRetryPrompt {
 public:
  bool AskRetryMove(const std::string& source, const std::string& target) override;
};

}  // namespace twk
