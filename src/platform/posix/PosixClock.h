/*
 * Makes the clock that reads local time on POSIX systems.
 */
#pragma once

#include <memory>

#include "platform/Clock.h"

namespace twk {

std::unique_ptr<Clock> MakePosixClock();

}  // namespace twk
