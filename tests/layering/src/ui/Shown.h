#pragma once

// Allowed: ui uses io.
#include "io/Upward.h"
