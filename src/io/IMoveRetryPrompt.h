#pragma once

#include <string>

namespace twk {

// Asked by work that moves a file into place when the move keeps failing (the target is open in
// another program, or in the way): whether to try again. Called on the thread doing the work; it
// may block until the user answers.
class IMoveRetryPrompt {
 public:
  virtual ~IMoveRetryPrompt() = default;
  // True to try the move of source over target again, false to give up.
  virtual bool AskRetryMove(const std::string& source, const std::string& target) = 0;
};

}  // namespace twk
