#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace twk {

// The file system of a POSIX system. "\" in paths is read as "/".
std::unique_ptr<FileSystem> MakePosixFileSystem();

// "\" becomes "/".
std::string NativePath(const std::string& path);

}  // namespace twk
