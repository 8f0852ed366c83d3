#pragma once

#include <string>
#include <vector>

namespace twk {

enum class UiBackend { Graphical, Console };

// The user-interface backend of a run: the option pair "-ui TOOLKIT" (the graphical toolkit built
// into the program, "sdl" or "win32") or "-ui console" (the option name and its value ignore ASCII
// case; the last pair wins), else the toolkit when a display is available and a toolkit is built
// in (toolkit not empty), else console. "-ui TOOLKIT" without a display or without the toolkit
// also gives console: the run never fails for want of a window.
UiBackend ChooseUiBackend(const std::vector<std::string>& tokens, bool displayAvailable, const std::string& toolkit);

}  // namespace twk
