#include "app/UserInterfaceSetup.h"

#include "base/Log.h"
#include "platform/DialogBackend.h"
#include "platform/GraphicalInterface.h"
#include "platform/Platform.h"
#include "platform/WindowBackend.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/console/ConsoleTerminal.h"
#include "platform/console/ConsoleWindow.h"
#include "ui/Fonts.h"

namespace twk {
namespace {

constexpr const char* kUnit = ".\\Main";

}  // namespace

UserInterfaceSetup::UserInterfaceSetup(const std::vector<std::string>& tokens) {
  const GraphicalToolkit* toolkit = RegisteredGraphicalInterface();
  const bool display = toolkit != nullptr && toolkit->displayAvailable != nullptr && toolkit->displayAvailable();
  backend_ = ChooseUiBackend(tokens, display, toolkit != nullptr ? toolkit->name : "");
  Platform platform = GetPlatform();
  if (backend_ == UiBackend::Graphical) {
    std::string failure;
    graphical_ = toolkit->open(GraphicalInterfaceFonts{&ChooseMainWindowFont, &ChooseDialogFont}, &failure);
    if (graphical_) {
      platform.windows = graphical_->Windows();
      platform.dialogs = graphical_->Dialogs();
      platform.fonts = graphical_->Fonts();
      toolkitName_ = toolkit->name;
      TWK_LOG(Info, kUnit) << "User interface: " << toolkit->name;
    } else {
      TWK_LOG(Warning, kUnit) << "No window on this display (" << failure << "); using the console";
      backend_ = UiBackend::Console;
    }
  }
  if (backend_ == UiBackend::Console) {
    // The questions are asked on the terminal the program was attached to just now, not on the
    // streams it had before.
    if (UseParentConsole()) {
      consoleDialogs_ = MakeConsoleDialogs();
      platform.dialogs = consoleDialogs_.get();
    }
    console_ = MakeConsoleWindowBackend();
    platform.windows = console_.get();
    TWK_LOG(Info, kUnit) << "User interface: console";
  }
  platform_ = std::make_unique<ScopedPlatform>(platform);
}

UserInterfaceSetup::~UserInterfaceSetup() {
  // The platform goes back first, so that nothing reaches the backends while they close.
  platform_.reset();
  graphical_.reset();
  console_.reset();
  consoleDialogs_.reset();
}

}  // namespace twk
