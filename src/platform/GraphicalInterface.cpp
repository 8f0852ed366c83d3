#include "platform/GraphicalInterface.h"

namespace twk {
namespace {

// Written only during static initialisation, before any thread starts.
GraphicalInterfaceOpener g_opener = nullptr;

}  // namespace

void RegisterGraphicalInterface(GraphicalInterfaceOpener opener) { g_opener = opener; }
GraphicalInterfaceOpener RegisteredGraphicalInterface() { return g_opener; }

}  // namespace twk
