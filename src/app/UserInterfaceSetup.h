#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/UiBackendChoice.h"
#include "platform/Platform.h"

namespace twk {

class DialogBackend;
class GraphicalInterface;
class WindowBackend;

// The run's user interface: the backend that ChooseUiBackend picks from the command line, the
// display and the toolkit linked into the program, joined to the platform it is given (its
// windows, dialogs and fonts) for as long as the object lives. When the toolkit cannot open the
// display the run goes on with the console, and the log says why. Made on the workflow thread;
// destroy it after the GUI thread has ended. The platform's objects must outlive it.
class UserInterfaceSetup {
 public:
  UserInterfaceSetup(const Platform& platform, const std::vector<std::string>& tokens);
  ~UserInterfaceSetup();
  UserInterfaceSetup(const UserInterfaceSetup&) = delete;
  UserInterfaceSetup& operator=(const UserInterfaceSetup&) = delete;

  UiBackend Backend() const { return backend_; }
  // "console", or the name of the graphical toolkit in use ("sdl", "win32").
  std::string Name() const { return backend_ == UiBackend::Graphical ? toolkitName_ : "console"; }
  // The platform given, with this interface's windows, dialogs and fonts: what the run is handed.
  const Platform& WithInterface() const { return platform_; }

 private:
  Platform base_;
  Platform platform_;
  UiBackend backend_ = UiBackend::Console;
  std::string toolkitName_;
  std::unique_ptr<GraphicalInterface> graphical_;
  std::unique_ptr<WindowBackend> console_;
  std::unique_ptr<DialogBackend> consoleDialogs_;
};

}  // namespace twk
