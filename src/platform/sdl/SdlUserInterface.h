#pragma once

#include <memory>
#include <string>

#include "platform/GraphicalInterface.h"

namespace twk {

// The SDL user interface: the skinned main window, SDL message boxes and the language dialog,
// fontconfig for the installed fonts. Nothing when there is no display to open: neither DISPLAY
// nor WAYLAND_DISPLAY is set, or SDL cannot start its video subsystem. Linking this library
// registers it as the program's graphical interface.
std::unique_ptr<GraphicalInterface> OpenSdlUserInterface(const GraphicalInterfaceFonts& fonts,
                                                         const Resources* resources, std::string* failure);

}  // namespace twk
