#include "platform/HttpContentRange.h"

#include <cctype>
#include <charconv>

namespace twk {
namespace {

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Compares without regard to case, so "Bytes" passes too.
bool StartsWithBytes(std::string_view text) {
  constexpr std::string_view kUnit = "bytes";
  if (text.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kUnit[i]) return false;
  }
  return true;
}

// from_chars reports an error for no digits or a number beyond 64 bits, and accepts a minus sign,
// hence the separate test for negatives.
bool ReadNumber(std::string_view& text, int64_t* number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  if (error != std::errc() || *number < 0) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

bool ParseContentRange(std::string_view value, int64_t* first, int64_t* total, int64_t* last) {
  SkipBlanks(value);
  if (!StartsWithBytes(value)) return false;
  value.remove_prefix(5);
  SkipBlanks(value);
  int64_t start = 0;
  int64_t end = 0;
  if (!ReadNumber(value, &start) || value.empty() || value.front() != '-') return false;
  value.remove_prefix(1);
  if (!ReadNumber(value, &end) || end < start || value.empty() || value.front() != '/') return false;
  value.remove_prefix(1);
  int64_t whole = -1;
  if (!value.empty() && value.front() == '*') {
    value.remove_prefix(1);
  } else if (!ReadNumber(value, &whole) || end >= whole) {
    return false;
  }
  // What may follow: blanks and the header line's end.
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\r' || value.front() == '\n')) {
    value.remove_prefix(1);
  }
  if (!value.empty()) return false;
  *first = start;
  *total = whole;
  if (last != nullptr) *last = end;
  return true;
}

}  // namespace twk
