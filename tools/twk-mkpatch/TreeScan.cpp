/*
 * Lists a folder tree as files with their sizes and folders, under relative paths joined by
 * backslashes, and refuses names that a Windows installation could not hold or tell apart.
 * ScanTree runs a TreeScanner once: ScanFolder recurses and fills one shared tree and one shared
 * list of refusals, asking NameProblem and FoldCase about each name that is not excluded. Scan
 * then either throws with all the refusals or returns the sorted tree.
 */
#include "twk-mkpatch/TreeScan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "base/Exception.h"
#include "base/Text.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

// Decodes each sequence to its code point and checks the value as well as the byte pattern. C3 A9
// has length 2 and gives (3 << 6) | 0x29 = 0xE9, which is accepted.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Length 0 marks a byte that cannot start a sequence: a continuation byte (0x80 to 0xBF) or
    // 0xF8 and above.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes. It rejects overlong
    // forms: C0 AF decodes to 0x2F, below 0x80. The surrogate range is refused because it belongs
    // to UTF-16 alone.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool IsReservedDeviceName(const std::string& name) {
  // Windows reserves these names with any extension: "nul.txt" is the null device too.
  std::string stem = ToLowerAscii(name.substr(0, name.find('.')));
  static const char* const kNames[] = {"con", "prn", "aux", "nul"};
  for (const char* n : kNames) {
    if (stem == n) return true;
  }
  // Matches com1 to com9 and lpt1 to lpt9 only; "com0" fails the digit test and "com10" the length
  // test.
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Maps a lower-case letter of the Latin, Greek and Cyrillic ranges below to its upper case and
// returns any other unit unchanged, surrogate halves included.
char16_t FoldChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0x80) return c;
  // 0xF7 is the division sign; subtracting 0x20 would merge it with the multiplication sign 0xD7.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs upper and lower case as neighbours; the parity of the upper one changes
  // at U+0138 and again at U+0179.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~1;
  // In these ranges the upper-case letter is the odd one, so 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 0x20;
  // The final sigma folds to the same capital as the ordinary sigma 0x3C3; subtracting 0x20 would
  // give 0x3A2, which is no letter.
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// Good for one scan, as Scan moves the tree out. It keeps references to the file system and the
// patterns, which must outlive it.
class TreeScanner {
 public:
  TreeScanner(FileSystem& files, const std::string& root, const std::string& label, const ExcludePatterns& excludes)
      : files_(files), label_(label), excludes_(excludes) {
    tree_.root = root;
  }

  BuildTree Scan() {
    if (!files_.IsDirectory(tree_.root)) {
      throw Exception("The " + label_ + " tree is not a folder: " + ShownPath(tree_.root));
    }
    ScanFolder("");
    if (!refusals_.empty()) {
      std::string message;
      for (const std::string& refusal : refusals_) message += (message.empty() ? "" : "\n") + refusal;
      if (refusals_.size() > 1) {
        message = std::to_string(refusals_.size()) + " paths of the " + label_ + " tree cannot be published:\n" + message;
      }
      throw Exception(message);
    }
    // Sorting inside each folder is not enough. The walk visits folder "a" before file "a.txt" and
    // so lists "a\x" first, but by path "a.txt" comes first, since '.' sorts before the backslash.
    std::sort(tree_.files.begin(), tree_.files.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
    std::sort(tree_.directories.begin(), tree_.directories.end());
    return std::move(tree_);
  }

 private:
  void ScanFolder(const std::string& relative) {
    std::string folder = relative.empty() ? tree_.root : JoinPath(tree_.root, relative);
    std::vector<DirectoryEntry> entries;
    if (!files_.ListDirectory(folder, "*", &entries)) {
      throw Exception("Cannot read the folder " + ShownPath(folder) + " of the " + label_ + " tree.");
    }
    // A fixed order makes the outcome repeatable: of "Data" and "data", the first is kept and the
    // second refused, whatever order the file system lists them in.
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    // New for each folder, because names clash only with their siblings.
    std::map<std::u16string, std::string> folded;
    for (const DirectoryEntry& entry : entries) {
      std::string path = relative.empty() ? entry.name : relative + "\\" + entry.name;
      // Tested first, so an excluded entry is never refused or counted as a clash, and an excluded
      // folder is not entered.
      if (excludes_.Excludes(path)) continue;
      // Must come before FoldCase, which thereby widens only valid UTF-8.
      std::string problem = NameProblem(entry.name);
      if (!problem.empty()) {
        Refuse(path, problem);
        continue;
      }
      auto [it, inserted] = folded.emplace(FoldCase(entry.name), entry.name);
      if (!inserted) {
        Refuse(path, "it differs only in letter case from " + it->second +
                         ", and the installation's file system does not tell them apart");
        // A clashing folder is not entered, so problems inside it show only once it is renamed.
        continue;
      }
      switch (entry.type) {
        case EntryType::File: {
          std::optional<int64_t> size = files_.FileSize(JoinPath(tree_.root, path));
          if (!size) throw Exception("Cannot read the size of " + ShownPath(JoinPath(tree_.root, path)));
          tree_.files.push_back({path, *size});
          break;
        }
        case EntryType::Directory:
          // Folders are listed in their own right, which keeps empty ones in the tree.
          tree_.directories.push_back(path);
          ScanFolder(path);
          break;
        // Links are not followed, so the walk cannot loop through one.
        case EntryType::SymbolicLink:
          Refuse(path, "it is a symbolic link, which a patch cannot carry");
          break;
        case EntryType::Other:
          Refuse(path, "it is neither a file nor a folder");
          break;
      }
    }
  }

  // Every refused path is collected, so that one run shows the publisher all that must change.
  void Refuse(const std::string& path, const std::string& why) {
    refusals_.push_back("Cannot publish " + path + " of the " + label_ + " tree: " + why + ".");
  }

  FileSystem& files_;
  std::vector<std::string> refusals_;
  std::string label_;
  const ExcludePatterns& excludes_;
  BuildTree tree_;
};

}  // namespace

// Checks one path component, not a whole path, and returns the first problem found, or an empty
// string for a usable name. The name must not be empty, since its last character is read.
std::string NameProblem(const std::string& name) {
  if (!IsValidUtf8(name)) return "the name is not valid UTF-8";
  for (char c : name) {
    if (c == '\\') return "the name holds a backslash, which the installation reads as a folder separator";
    // The cast matters where char is signed: the bytes of non-ASCII letters would be negative
    // there and pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return "the name holds a character that Windows file names cannot hold";
    }
  }
  if (name.back() == '.' || name.back() == ' ') return "Windows drops a dot or blank at the end of a name";
  if (IsReservedDeviceName(name)) return "Windows reserves the name for a device";
  return std::string();
}

// The result serves as a comparison key; messages keep the original spelling.
std::u16string FoldCase(const std::string& name) {
  std::u16string wide = Widen(name);
  for (char16_t& c : wide) c = FoldChar(c);
  return wide;
}

BuildTree ScanTree(FileSystem& files, const std::string& root, const std::string& label,
                   const ExcludePatterns& excludes) {
  return TreeScanner(files, root, label, excludes).Scan();
}

}  // namespace twk::mkpatch
