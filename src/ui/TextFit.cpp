#include "ui/TextFit.h"

namespace twk {
namespace {

constexpr char16_t kEllipsis = u'\u2026';

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The largest cut at or below at that does not fall inside a surrogate pair.
size_t CharacterBoundary(const std::u16string& text, size_t at) {
  while (at > 0 && at < text.size() && IsLowSurrogate(text[at])) --at;
  return at;
}

std::u16string Joined(const std::u16string& text, size_t head, size_t tail) {
  return text.substr(0, head) + kEllipsis + text.substr(text.size() - tail);
}

}  // namespace

std::u16string ElideToWidth(const std::u16string& text, int maxWidth, const TextWidthMeasure& width) {
  if (!width) return text;
  const int whole = width(text);
  if (whole < 0 || whole <= maxWidth) return text;
  // The longest kept length whose head and tail (half each, the head one more) fit with the
  // ellipsis, found by bisection over the number of characters kept.
  size_t low = 0;
  size_t high = text.size();
  std::u16string best(1, kEllipsis);
  while (low < high) {
    const size_t kept = (low + high + 1) / 2;
    size_t head = CharacterBoundary(text, (kept + 1) / 2);
    size_t tailStart = text.size() - kept / 2;
    while (tailStart < text.size() && IsLowSurrogate(text[tailStart])) ++tailStart;
    if (tailStart < head) tailStart = head;
    const std::u16string candidate = Joined(text, head, text.size() - tailStart);
    const int w = width(candidate);
    if (w >= 0 && w <= maxWidth) {
      best = candidate;
      low = kept;
    } else {
      high = kept - 1;
    }
  }
  return best;
}

}  // namespace twk
