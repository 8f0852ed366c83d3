#include "twk-mkpatch/ExcludePatterns.h"

#include "base/Exception.h"
#include "base/Text.h"

namespace twk::mkpatch {
namespace {

// Matches text against pattern. Each kind of star keeps one point to come back to: the last "*"
// takes one more character of a name, and when it would have to cross a folder the last "**"
// takes one more instead; so a long pattern of stars cannot take exponential time.
bool Matches(const std::string& pattern, const std::string& text) {
  constexpr size_t kNone = std::string::npos;
  size_t p = 0, t = 0;
  size_t oneP = kNone, oneT = 0;  // after the last "*", and where its run ends
  size_t anyP = kNone, anyT = 0;  // after the last "**"
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      if (p + 1 < pattern.size() && pattern[p + 1] == '*') {
        p += 2;
        anyP = p;
        anyT = t;
        oneP = kNone;
      } else {
        ++p;
        oneP = p;
        oneT = t;
      }
      continue;
    }
    if (p < pattern.size() && (pattern[p] == text[t] || (pattern[p] == '?' && text[t] != '\\'))) {
      ++p;
      ++t;
      continue;
    }
    if (oneP != kNone && text[oneT] != '\\') {
      p = oneP;
      t = ++oneT;
    } else if (anyP != kNone) {
      oneP = kNone;
      p = anyP;
      t = ++anyT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns) {
  for (const std::string& written : patterns) {
    std::string text = ToLowerAscii(written);
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
    const bool wholePath = text.find('\\') != std::string::npos;
    text.erase(0, text.find_first_not_of('\\'));
    while (!text.empty() && text.back() == '\\') text.pop_back();
    if (text.empty()) throw Exception("The exclude pattern '" + written + "' matches no file name.");
    patterns_.push_back({text, wholePath});
  }
}

bool ExcludePatterns::Excludes(const std::string& path) const {
  if (patterns_.empty()) return false;
  const std::string lower = ToLowerAscii(path);
  const size_t slash = lower.rfind('\\');
  const std::string name = slash == std::string::npos ? lower : lower.substr(slash + 1);
  for (const Pattern& pattern : patterns_) {
    if (Matches(pattern.text, pattern.wholePath ? lower : name)) return true;
  }
  return false;
}

}  // namespace twk::mkpatch
