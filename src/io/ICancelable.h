#pragma once

namespace twk {

// Receives the user's confirmed cancel from the main window (GUI thread). Implementations only set
// flags and signal events; they never block.
class ICancelable {
 public:
  virtual ~ICancelable() = default;
  virtual void Cancel() = 0;
};

}  // namespace twk
