#include "patch/PublishedVersion.h"

namespace twk {
namespace {

// The longer of the two folder prefixes, "patch_581582_", and the longest file name that the file
// systems we serve hold.
constexpr const char* kPatchPrefix = "patch_581582_";
constexpr const char* kBuildPrefix = "build_";
// The longer of the two folder prefixes, "patch_581582_", and the longest file name that the file
// systems we serve hold.
constexpr size_t kLongestPrefix = 13;
constexpr size_t kLongestFileName = 255;

}  // namespace

std::string VersionProblem(const std::string& version) {
  if (version.empty()) return "it is empty";
  for (char c : version) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      return "it holds white space, at which the updater's reading of version.txt stops";
    }
    // Explicit ranges keep the result independent of the locale; each byte of a non-ASCII
    // character falls outside them.
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) {
      return std::string("it holds '") + c +
             "', which cannot pass unchanged through the names and addresses the updater makes of it; use letters, "
             "digits, '.', '-' and '_'";
    }
  }
  // Only the first character matters here: "1-2" passes, "-1" does not.
  if (version[0] == '-' || version[0] == '.') {
    return "it begins with '" + version.substr(0, 1) + "' (\"-1\" marks a patch under way in the installation record)";
  }
  // The limit is 255 - 13 = 242: a version of 242 bytes passes, one of 243 fails.
  if (version.size() > kLongestFileName - kLongestPrefix) {
    return "it is longer than " + std::to_string(kLongestFileName - kLongestPrefix) +
           " bytes, too long for the name of its folder";
  }
  return std::string();
}

std::string PatchFolderName(const std::string& version) { return kPatchPrefix + version; }

std::string BuildFolderName(const std::string& version) { return kBuildPrefix + version; }

}  // namespace twk
