#pragma once

#include <cstdint>
#include <string_view>

namespace twk {

// Reads the value of a Content-Range header, "bytes FIRST-LAST/TOTAL": where the body starts in
// the whole file, where it ends (last, when not null), and the whole size (-1 when the server
// writes "*"). False when it is not such a value, or when the range is not one: LAST before FIRST,
// or not inside TOTAL (RFC 9110 calls such a range invalid). Outputs are set only when true.
bool ParseContentRange(std::string_view value, int64_t* first, int64_t* total, int64_t* last = nullptr);

}  // namespace twk
