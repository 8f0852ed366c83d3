#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/DialogBackend.h"
#include "platform/FontCatalog.h"
#include "platform/WindowBackend.h"

namespace twk {

// The SDL user interface of the run: the main window backend, the dialogs and the installed
// fonts, with the video subsystem held open for as long as the object lives. Made on the workflow
// thread at start-up; destroy it after the GUI thread has ended.
class SdlUserInterface {
 public:
  // Opens the display. Nothing when there is none to open: no DISPLAY or WAYLAND_DISPLAY in the
  // environment, or SDL cannot start its video subsystem; *failure then says why.
  // mainWindowFont and dialogFont pick the faces when a window is made (they may be called on the
  // GUI thread).
  static std::unique_ptr<SdlUserInterface> Open(std::function<FontFace()> mainWindowFont,
                                                std::function<FontFace()> dialogFont, std::string* failure);
  ~SdlUserInterface();
  SdlUserInterface(const SdlUserInterface&) = delete;
  SdlUserInterface& operator=(const SdlUserInterface&) = delete;

  WindowBackend* Windows() { return windows_.get(); }
  DialogBackend* Dialogs() { return dialogs_.get(); }
  FontCatalog* Fonts() { return fonts_.get(); }

 private:
  SdlUserInterface() = default;

  std::unique_ptr<WindowBackend> windows_;
  std::unique_ptr<DialogBackend> dialogs_;
  std::unique_ptr<FontCatalog> fonts_;
};

}  // namespace twk
