#include "patch/PublishedVersion.h"

#include <string_view>

#include "io/Text.h"

namespace twk {
namespace {

// The longer of the two folder prefixes, "patch_581582_", and the longest file name that the file
// systems we serve hold.
constexpr size_t kLongestPrefix = 13;
constexpr size_t kLongestFileName = 255;

}  // namespace

std::string VersionProblem(const std::string& version) {
  if (version.empty()) return "it is empty";
  if (version.size() > kLongestFileName - kLongestPrefix) {
    return "it is longer than " + std::to_string(kLongestFileName - kLongestPrefix) + " bytes";
  }
  for (char c : version) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return "it holds white space";
    if (c == '/' || c == '\\') return "it holds a folder separator";
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return "it holds a character that Windows file names cannot hold";
    }
  }
  // Invalid bytes turn into U+FFFD on the way to UTF-16, so only valid UTF-8 comes back unchanged.
  if (Narrow(Widen(version)) != version) return "it is not valid UTF-8";
  if (version.back() == '.') return "it ends in a dot, which Windows drops from a folder name";
  return std::string();
}

}  // namespace twk
