#pragma once

#include <string>
#include <string_view>

namespace twk {

// Narrow text is UTF-8 on this platform; text shown to a person is UTF-16 ("wide").

// Converts UTF-8 to UTF-16. Every byte that does not begin a valid, shortest-form sequence becomes
// U+FFFD, so any input converts.
std::u16string Widen(std::string_view narrow);

// Converts UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string Narrow(std::u16string_view wide);

// True when text is well-formed UTF-8 (shortest forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// ASCII-only case folding and comparison, as used for option names and file extensions.
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace twk
