#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace twk {

// The Windows form of FileSystem::Beneath: paths are confined to root and every component below
// it is checked for a reparse point (a symbolic link or a junction) before outer is called with
// the full path. Letter case needs no resolving: the file system ignores it. outer must outlive
// the view.
std::unique_ptr<FileSystem> MakeWin32BeneathView(FileSystem* outer, const std::string& root);

}  // namespace twk
