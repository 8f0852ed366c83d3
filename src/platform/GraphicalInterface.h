#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/FontCatalog.h"

namespace twk {

class DialogBackend;
class Resources;
class WindowBackend;

// A windowing toolkit's user interface for the run: the main window backend, the dialogs and the
// installed fonts, with the toolkit's display connection held for as long as the object lives.
// Destroy it after the GUI thread has ended.
class GraphicalInterface {
 public:
  virtual ~GraphicalInterface() = default;
  virtual WindowBackend* Windows() = 0;
  virtual DialogBackend* Dialogs() = 0;
  virtual FontCatalog* Fonts() = 0;
};

// How the toolkit picks its faces when it makes a window; called on the thread that makes it.
struct GraphicalInterfaceFonts {
  std::function<FontFace()> mainWindow;
  std::function<FontFace()> dialogs;
};

// Opens the display; nothing when there is none to open, and *failure then says why. The windows
// draw their artwork and icons from resources (none: they show none); it must outlive the interface.
using GraphicalInterfaceOpener = std::unique_ptr<GraphicalInterface> (*)(const GraphicalInterfaceFonts& fonts,
                                                                          const Resources* resources,
                                                                          std::string* failure);

// A windowing toolkit linked into the program.
struct GraphicalToolkit {
  const char* name = nullptr;  // the value of "-ui" that asks for it ("sdl", "win32")
  GraphicalInterfaceOpener open = nullptr;
  bool (*displayAvailable)() = nullptr;  // whether the session offers it a display to open
};

// The toolkit linked into the program registers itself during static initialisation; a program
// without a toolkit has none (nullptr).
void RegisterGraphicalInterface(const GraphicalToolkit& toolkit);
const GraphicalToolkit* RegisteredGraphicalInterface();

}  // namespace twk
