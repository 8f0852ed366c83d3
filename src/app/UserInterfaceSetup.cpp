/*
 * Joins one user interface to a copy of the given platform: the graphical toolkit is tried if
 * chosen, and the console takes over when it cannot open. The font sources follow the same path,
 * from the given platform to the joined one and back again on destruction.
 */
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

UserInterfaceSetup::UserInterfaceSetup(const Platform& platform, const std::vector<std::string>& tokens)
    : base_(platform), platform_(platform) {
  const GraphicalToolkit* toolkit = RegisteredGraphicalInterface();
  const bool display = toolkit != nullptr && toolkit->displayAvailable != nullptr && toolkit->displayAvailable();
  backend_ = ChooseUiBackend(tokens, display, toolkit != nullptr ? toolkit->name : "");
  UseFontSources(base_.fonts, base_.resources);
  if (backend_ == UiBackend::Graphical) {
    std::string failure;
    // toolkit is not null here: Graphical is chosen only when a display was reported, which takes
    // a registered toolkit.
    graphical_ = toolkit->open(GraphicalInterfaceFonts{&ChooseMainWindowFont, &ChooseDialogFont}, &failure);
    if (graphical_) {
      platform_.windows = graphical_->Windows();
      platform_.dialogs = graphical_->Dialogs();
      platform_.fonts = graphical_->Fonts();
      toolkitName_ = toolkit->name;
      TWK_LOG(Info, kUnit) << "User interface: " << toolkit->name;
    } else {
      TWK_LOG(Warning, kUnit) << "No window on this display (" << failure << "); using the console";
      backend_ = UiBackend::Console;
    }
  }
  // A second test instead of an else, because a failed open has just changed backend_ and must
  // land here too.
  if (backend_ == UiBackend::Console) {
    // The questions are asked on the terminal the program was attached to just now, not on the
    // streams it had before.
    if (UseParentConsole()) {
      consoleDialogs_ = MakeConsoleDialogs();
      platform_.dialogs = consoleDialogs_.get();
    }
    console_ = MakeConsoleWindowBackend(platform_.dialogs);
    platform_.windows = console_.get();
    TWK_LOG(Info, kUnit) << "User interface: console";
  }
  UseFontSources(platform_.fonts, platform_.resources);
}

UserInterfaceSetup::~UserInterfaceSetup() {
  // The fonts go back first, so that nothing reaches the backends while they close.
  UseFontSources(base_.fonts, base_.resources);
  graphical_.reset();
  // console_ was made with a pointer that may be to consoleDialogs_, so it goes first; plain
  // member destruction would take consoleDialogs_, declared last, before it.
  console_.reset();
  consoleDialogs_.reset();
}

}  // namespace twk
