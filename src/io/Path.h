#pragma once

#include <string>

namespace twk {

class FileSystem;

// Paths inside the program are narrow strings in the form the system writes them, joined with "\".
// The file system maps "\" to the native separator at its boundary.

// Joins base and name with separator: in both parts every "/" and "\" becomes separator, trailing
// separators are removed, and so are the leading separators of name. An empty base gives the
// separator followed by the name.
std::string JoinPathWith(const std::string& base, const std::string& name, char separator);

// JoinPathWith(base, name, '\\').
std::string JoinPath(const std::string& base, const std::string& name);

// What follows the last separator (the whole text when there is none), after "/" became "\".
std::string FileNameOf(const std::string& path);

// What precedes the last separator (empty when there is none), after "/" became "\".
std::string DirectoryOf(const std::string& path);

// Removes an empty directory, or with wholeTree the directory and everything in it, silently.
// An empty path does nothing and reports failure.
bool DeleteDirectory(FileSystem& files, const std::string& path, bool wholeTree);

// True when path is relative and every component stays inside the folder it is relative to: no
// drive, no leading separator, no ".." that climbs above the start. Used to confine paths read
// from patch descriptions, journals and uninstall records.
bool IsConfinedRelativePath(const std::string& path);

// IsConfinedRelativePath, and the path names something inside the folder rather than the folder
// itself ("." and "a\.." do not): the form for paths that are deleted, created or written.
bool IsConfinedEntryPath(const std::string& path);

// A relative path in the form that names one entry however it is written: "\\" separators, ASCII
// letters in lower case (as the installation resolves names), no trailing separator.
std::string FoldedEntryPath(const std::string& path);

}  // namespace twk
