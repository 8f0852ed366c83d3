#include "platform/GraphicalInterface.h"

namespace twk {
namespace {

// Written only during static initialisation, before any thread starts.
GraphicalToolkit g_toolkit;

}  // namespace

void RegisterGraphicalInterface(const GraphicalToolkit& toolkit) { g_toolkit = toolkit; }
const GraphicalToolkit* RegisteredGraphicalInterface() { return g_toolkit.open != nullptr ? &g_toolkit : nullptr; }

}  // namespace twk
