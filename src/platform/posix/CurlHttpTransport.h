#pragma once

#include <memory>

#include "platform/HttpTransport.h"

namespace twk {

// HTTP(S) through libcurl. Initializes libcurl when made: make it before starting other threads.
std::unique_ptr<HttpTransport> MakeCurlHttpTransport();

}  // namespace twk
