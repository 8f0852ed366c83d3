#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/UiBackendChoice.h"

namespace twk {

class DialogBackend;
class GraphicalInterface;
class ScopedPlatform;
class WindowBackend;

// The run's user interface, installed into the platform (windows, dialogs, fonts) for as long as
// the object lives: the backend that ChooseUiBackend picks from the command line, the display and
// the toolkit linked into the program. When the toolkit cannot open the display the run goes on
// with the console, and the log says why. Made on the workflow thread; destroy it after the GUI
// thread has ended.
class UserInterfaceSetup {
 public:
  explicit UserInterfaceSetup(const std::vector<std::string>& tokens);
  ~UserInterfaceSetup();
  UserInterfaceSetup(const UserInterfaceSetup&) = delete;
  UserInterfaceSetup& operator=(const UserInterfaceSetup&) = delete;

  UiBackend Backend() const { return backend_; }
  // "console", or the name of the graphical toolkit in use ("sdl", "win32").
  std::string Name() const { return backend_ == UiBackend::Graphical ? toolkitName_ : "console"; }

 private:
  UiBackend backend_ = UiBackend::Console;
  std::string toolkitName_;
  std::unique_ptr<GraphicalInterface> graphical_;
  std::unique_ptr<WindowBackend> console_;
  std::unique_ptr<DialogBackend> consoleDialogs_;
  std::unique_ptr<ScopedPlatform> platform_;
};

}  // namespace twk
