#pragma once

#include <string>
#include <string_view>

namespace twk {

// The family name that a TrueType or OpenType font file (not a collection) gives itself in its
// naming table, as the system's font mapper lists it: the Windows-platform family name (name id
// 1), United States English preferred, else the Macintosh one. Empty when the data
// is not such a font or names no family. Every offset and length of the data is checked against
// its size, so any bytes may be passed.
std::u16string FontFileFamily(std::string_view file);

}  // namespace twk
