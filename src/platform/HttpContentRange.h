#pragma once

#include <cstdint>
#include <string_view>

namespace twk {

// Reads the value of a Content-Range header, "bytes FIRST-LAST/TOTAL": where the body starts in
// the whole file, and the whole size (-1 when the server writes "*"). False when it is not such a
// value.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* total);

}  // namespace twk
