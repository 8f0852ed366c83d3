#pragma once

#include <memory>
#include <string>

#include "platform/GraphicalInterface.h"

namespace twk {

// The system's own user interface: the layered main window (Win32Window), message boxes and the
// language dialog (Win32Dialogs) and the installed fonts (Win32FontCatalog). Registered as the
// toolkit "win32" by the library that carries it; the desktop counts as a display unless the
// process runs in a window station that cannot be seen (a service). Opening fails, and the run
// goes on with the console, when no window can be made on the desktop.
std::unique_ptr<GraphicalInterface> OpenWin32UserInterface(const GraphicalInterfaceFonts& fonts,
                                                           const Resources* resources, std::string* failure);

}  // namespace twk
