#pragma once

#include <memory>

#include "platform/Clock.h"

namespace twk {

// The local time as the system keeps it.
std::unique_ptr<Clock> MakeWin32Clock();

}  // namespace twk
