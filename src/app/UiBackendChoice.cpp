/*
 * Starts from what the display and the toolkit allow, then lets each recognised "-ui" pair replace
 * the choice made so far.
 */
#include "app/UiBackendChoice.h"

#include "base/Text.h"

namespace twk {

UiBackend ChooseUiBackend(const std::vector<std::string>& tokens, bool displayAvailable, const std::string& toolkit) {
  const bool graphicalPossible = displayAvailable && !toolkit.empty();
  UiBackend choice = graphicalPossible ? UiBackend::Graphical : UiBackend::Console;
  // The bound i + 1 leaves out an option standing last without a value, and holds for an empty
  // list too.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!EqualsIgnoreAsciiCase(tokens[i], "-ui")) continue;
    if (EqualsIgnoreAsciiCase(tokens[i + 1], "console")) {
      choice = UiBackend::Console;
    } else if (!toolkit.empty() && EqualsIgnoreAsciiCase(tokens[i + 1], toolkit)) {
      choice = graphicalPossible ? UiBackend::Graphical : UiBackend::Console;
    }
  }
  return choice;
}

}  // namespace twk
