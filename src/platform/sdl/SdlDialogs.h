#pragma once

#include <functional>
#include <memory>

#include "platform/DialogBackend.h"
#include "platform/FontCatalog.h"

namespace twk {

class Resources;

// Questions and notices as SDL message boxes, owned by the SDL main window while one exists; the
// language dialog as a small modal window of its own, drawn with the font that dialogFont returns.
// The boxes' icons are PNGs of resources (none without it), which must outlive the backend.
// The language dialog runs its own event loop and so must not be shown while a main window is
// served on another thread (the run chooses its language before the main window starts).
std::unique_ptr<DialogBackend> MakeSdlDialogBackend(std::function<FontFace()> dialogFont, const Resources* resources);

}  // namespace twk
