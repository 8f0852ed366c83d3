#include "io/Path.h"

#include "base/Text.h"
#include "platform/FileSystem.h"

namespace twk {
namespace {

std::string Normalize(const std::string& text, char separator) {
  std::string out = text;
  for (char& c : out) {
    if (c == '/' || c == '\\') c = separator;
  }
  while (!out.empty() && out.back() == separator) out.pop_back();
  return out;
}

std::string WithBackslashes(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace

// With "\" as separator, "a/b/" and "/c/d" give "a\b\c\d". A name made only of separators leaves
// "a\b\", ending in the separator.
std::string JoinPathWith(const std::string& base, const std::string& name, char separator) {
  std::string left = Normalize(base, separator);
  std::string right = Normalize(name, separator);
  size_t start = right.find_first_not_of(separator);
  right = start == std::string::npos ? std::string() : right.substr(start);
  return left + separator + right;
}

std::string JoinPath(const std::string& base, const std::string& name) { return JoinPathWith(base, name, '\\'); }

std::string FileNameOf(const std::string& path) {
  std::string p = WithBackslashes(path);
  size_t last = p.rfind('\\');
  // A trailing separator is not trimmed: "a\b\" gives an empty name here and "a\b" from
  // DirectoryOf.
  return last == std::string::npos ? p : p.substr(last + 1);
}

std::string DirectoryOf(const std::string& path) {
  std::string p = WithBackslashes(path);
  size_t last = p.rfind('\\');
  return last == std::string::npos ? std::string() : p.substr(0, last);
}

bool DeleteDirectory(FileSystem& fs, const std::string& path, bool wholeTree) {
  if (path.empty()) return false;
  return wholeTree ? fs.RemoveTree(path) : fs.RemoveEmptyDirectory(path);
}

namespace {

// The depth below the start at which path ends, or -1 when it is not a confined relative path.
int ConfinedDepth(const std::string& path) {
  if (path.empty()) return -1;
  if (path[0] == '\\' || path[0] == '/') return -1;
  // A colon anywhere is refused, which also catches "C:x", a drive path without a leading
  // separator.
  if (path.find(':') != std::string::npos) return -1;
  int depth = 0;
  size_t start = 0;
  // The last part sets start to size + 1, which ends the loop; start equal to size is the empty
  // part after a trailing separator.
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // Tested at every step, because the final depth can hide a climb: "..\a" would end at 0 but
      // passes through -1.
      if (--depth < 0) return -1;
    } else if (!part.empty() && part != ".") {
      // Empty parts and "." do not move, so "a\\.\b" has depth 2.
      ++depth;
    }
    start = end + 1;
  }
  return depth;
}

}  // namespace

bool IsConfinedRelativePath(const std::string& path) { return ConfinedDepth(path) >= 0; }

bool IsConfinedEntryPath(const std::string& path) { return ConfinedDepth(path) > 0; }

std::string FoldedEntryPath(const std::string& path) {
  std::string folded = ToLowerAscii(path);
  for (char& c : folded) {
    if (c == '/') c = '\\';
  }
  while (!folded.empty() && folded.back() == '\\') folded.pop_back();
  return folded;
}

}  // namespace twk
