#include "app/UiBackendChoice.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

TEST(UiBackendChoiceTest, OptionThenDisplayThenConsole) {
  struct Case {
    std::vector<std::string> tokens;
    bool display;
    bool sdl;
    UiBackend expected;
  };
  const Case cases[] = {
      {{}, true, true, UiBackend::Sdl},
      {{}, false, true, UiBackend::Console},
      {{}, true, false, UiBackend::Console},
      {{"-ui", "console"}, true, true, UiBackend::Console},
      {{"-UI", "Console"}, true, true, UiBackend::Console},
      {{"-ui", "sdl"}, false, true, UiBackend::Console},  // no display: never fail for a window
      {{"-ui", "sdl", "-ui", "console"}, true, true, UiBackend::Console},
      {{"-ui", "other"}, true, true, UiBackend::Sdl},
      {{"-hostname", "h", "-ui"}, true, true, UiBackend::Sdl},  // a name without its value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseUiBackend(c.tokens, c.display, c.sdl), c.expected);
  }
}

}  // namespace
}  // namespace twk
