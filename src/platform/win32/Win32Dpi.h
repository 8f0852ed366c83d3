#pragma once

#include <windows.h>

#include "platform/FontCatalog.h"

namespace twk {

// The program is aware of each monitor's DPI (its manifest says so): the system scales neither its
// windows nor its fonts, so the program sizes them itself.

// The DPI of the monitor that shows window; for no window, the system's (the primary monitor's).
// 96 where the system cannot tell.
unsigned DpiOf(HWND window);

// The whole factor the main window's artwork is drawn at for a DPI: the nearest one, a half
// rounded down (150 % keeps the artwork at its own size), and never less than 1. Whole factors
// keep every pixel of the artwork sharp.
int ArtworkScaleFor(unsigned dpi);

// The face at a DPI: its size, given for 96 DPI, scaled to the DPI.
FontFace FaceAtDpi(FontFace face, unsigned dpi);

}  // namespace twk
