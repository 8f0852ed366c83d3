#include "app/UiBackendChoice.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(UiBackendChoiceTest, OptionThenDisplayThenConsole) {
  struct Case {
    std::vector<std::string> tokens;
    bool display;
    std::string toolkit;  // the graphical toolkit built in, if any
    UiBackend expected;
  };
  const Case cases[] = {
      {{}, true, "sdl", UiBackend::Graphical},
      {{}, false, "sdl", UiBackend::Console},
      {{}, true, "", UiBackend::Console},
      {{"-ui", "console"}, true, "sdl", UiBackend::Console},
      {{"-UI", "Console"}, true, "sdl", UiBackend::Console},
      {{"-ui", "sdl"}, false, "sdl", UiBackend::Console},  // no display: never fail for a window
      {{"-ui", "sdl", "-ui", "console"}, true, "sdl", UiBackend::Console},
      {{"-ui", "console", "-ui", "Win32"}, true, "win32", UiBackend::Graphical},
      {{"-ui", "other"}, true, "sdl", UiBackend::Graphical},
      {{"-ui", "sdl"}, true, "", UiBackend::Console},  // asked for a toolkit that is not built in
      {{"-hostname", "h", "-ui"}, true, "sdl", UiBackend::Graphical},  // a name without its value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseUiBackend(c.tokens, c.display, c.toolkit), c.expected);
  }
}

}  // namespace
}  // namespace twk
