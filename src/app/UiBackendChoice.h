#pragma once

#include <string>
#include <vector>

namespace twk {

enum class UiBackend { Sdl, Console };

// The user-interface backend of a run: the option pair "-ui sdl" or "-ui console" (the option name
// and its value ignore ASCII case; the last pair wins), else sdl when a display is available and
// the sdl backend is built in, else console. "-ui sdl" without a display or without the backend
// also gives console: the run never fails for want of a window.
UiBackend ChooseUiBackend(const std::vector<std::string>& tokens, bool displayAvailable, bool sdlBuiltIn);

// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool DisplayNamedByEnvironment();

}  // namespace twk
