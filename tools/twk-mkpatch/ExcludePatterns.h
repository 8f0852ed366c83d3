#pragma once

#include <string>
#include <vector>

namespace twk::mkpatch {

// The --exclude patterns of a run: files and folders of the build trees that are no part of a
// release (debug symbols, logs). A pattern without a separator matches a name in any folder
// ("*.pdb"); one with a separator ("/" or "\") matches the path from the tree's root
// ("bin/*.map", "logs"). "*" matches any run of characters within one name, "**" any run across
// folders, "?" one character. Letters match in either case, as the installation's file system
// compares them. An excluded folder is excluded with everything in it.
class ExcludePatterns {
 public:
  ExcludePatterns() = default;
  // Throws Exception for an empty pattern or one that is only separators.
  explicit ExcludePatterns(const std::vector<std::string>& patterns);

  // Whether the file or folder at path (relative to the tree's root, "\" between names) is
  // excluded.
  bool Excludes(const std::string& path) const;
  bool Empty() const { return patterns_.empty(); }

 private:
  struct Pattern {
    std::string text;  // lower case, "\" separators, no leading separator
    bool wholePath = false;
  };
  std::vector<Pattern> patterns_;
};

}  // namespace twk::mkpatch
