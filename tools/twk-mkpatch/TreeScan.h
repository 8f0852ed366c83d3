#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "twk-mkpatch/ExcludePatterns.h"

namespace twk {
class FileSystem;
}

namespace twk::mkpatch {

struct TreeFile {
  std::string path;  // relative to the tree's root, "\" between components
  int64_t size = 0;
};

// What a build tree holds, as the updater will name it: relative paths with "\" separators, each
// list sorted byte-wise so that the same tree always gives the same patch. Parents sort before
// their children.
struct BuildTree {
  std::string root;
  std::vector<TreeFile> files;
  std::vector<std::string> directories;
};

// Reads the tree below root through files. label ("OLD", "NEW") names the tree
// in messages. Throws Exception when root is not a folder, and for anything an installation on a
// Windows file system could not hold exactly as it is here: symbolic links and special files,
// names with "\" or other characters Windows refuses, reserved device names, names ending in a dot
// or a blank, names that are not UTF-8, and names of one folder that differ only in letter case;
// one Exception lists every such path, a line each, with its reason. What excludes matches is left
// out before any of these checks, a folder with everything below it.
BuildTree ScanTree(FileSystem& files, const std::string& root, const std::string& label,
                   const ExcludePatterns& excludes = {});

// Why name cannot be a file or folder name in an installation, or empty when it can.
std::string NameProblem(const std::string& name);

// name folded the way a case-insensitive Windows file system compares names (simple upper-case
// mapping of the Latin, Greek and Cyrillic letters), for collision checks.
std::u16string FoldCase(const std::string& name);

}  // namespace twk::mkpatch
