#pragma once

#include <memory>

#include "platform/HttpTransport.h"

namespace twk {

// HTTP(S) through the system's WinHTTP, asynchronously, so that a stop is noticed within a tenth
// of a second also while a server sends nothing.
std::unique_ptr<HttpTransport> MakeWinHttpTransport();

}  // namespace twk
