#pragma once

// A lower layer that reaches up: the layering check must name this include.
#include "io/Path.h"
#include "ui/Shown.h"
