#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "platform/FontCatalog.h"
#include "platform/WindowBackend.h"

namespace twk {

class Resources;

// The main window as the system's own: a borderless, layered popup of the class "TARNWICK.MAIN"
// (icon 109), drawn at the whole scale that suits its monitor's DPI (ArtworkScaleFor, smaller
// where the window would not fit the monitor) and scaled again when it moves to a monitor of
// another DPI (pointer positions and the window's place are given in the artwork's own pixels).
// Its images are the PNG resources of resources (none without it), which must outlive the backend.
// Its pixels of the layout's key colour are see-through, and it is cut to a region that leaves out
// the layout's inset on every side. Images are decoded from the program's PNG resources by the
// Windows Imaging Component into premultiplied 32-bit pixels; frames are composed in an off-screen
// bitmap (images scaled nearest-neighbour and blended, texts measured and drawn anti-aliased by
// GDI in the face the chooser gives, the embedded face as a private font) and copied to the
// window in one transfer. The pointer is captured while the left button is down, so that a drag goes on when
// the pointer runs ahead of the window. The window's own confirmations are modal message boxes
// (Win32Dialogs) owned by it.
//
// Threads: as WindowBackend says; the window's messages are served by NextEvent on its thread.
std::unique_ptr<WindowBackend> MakeWin32WindowBackend(std::function<FontFace()> chooseFont,
                                                      std::function<FontFace()> chooseBoxFont,
                                                      const Resources* resources);

// The main window while one exists, else null: the owner of the run's message boxes. Any thread.
HWND Win32MainWindowHandle();

}  // namespace twk
