#pragma once

#include <functional>
#include <memory>

#include "platform/FontCatalog.h"
#include "platform/WindowBackend.h"

namespace twk {

class Resources;

// The main window as a borderless SDL window shaped by the colour key of its background: every
// frame is composed in an off-screen texture and shown in one step. The window owns its font,
// opened from what chooseFont returns when the window is created. While a window exists it owns
// and shows the run's message boxes (SdlBoxHost), drawn with the face chooseBoxFont returns, so
// that the window keeps being painted behind them. Its images and icon are the PNG resources of
// resources (none without it), which must outlive the backend. Needs a display: CreateMainWindow returns
// nullptr when the video subsystem or the window cannot be had.
std::unique_ptr<WindowBackend> MakeSdlWindowBackend(std::function<FontFace()> chooseFont,
                                                    std::function<FontFace()> chooseBoxFont,
                                                    const Resources* resources);

}  // namespace twk
