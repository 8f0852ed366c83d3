#include "app/UiBackendChoice.h"

#include <cstdlib>

#include "io/Text.h"

namespace twk {

UiBackend ChooseUiBackend(const std::vector<std::string>& tokens, bool displayAvailable, bool sdlBuiltIn) {
  const bool sdlPossible = displayAvailable && sdlBuiltIn;
  UiBackend choice = sdlPossible ? UiBackend::Sdl : UiBackend::Console;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!EqualsIgnoreAsciiCase(tokens[i], "-ui")) continue;
    if (EqualsIgnoreAsciiCase(tokens[i + 1], "console")) {
      choice = UiBackend::Console;
    } else if (EqualsIgnoreAsciiCase(tokens[i + 1], "sdl")) {
      choice = sdlPossible ? UiBackend::Sdl : UiBackend::Console;
    }
  }
  return choice;
}

bool DisplayNamedByEnvironment() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace twk
