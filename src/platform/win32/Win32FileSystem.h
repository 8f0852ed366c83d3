#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace twk {

// The file system of Windows. Paths are UTF-8 with "\" or "/"; sharing is the system's own share
// mode (FileSharing::None opens with share mode 0). Reparse points (symbolic links, junctions)
// are refused where links are refused and never followed when a tree is removed.
std::unique_ptr<FileSystem> MakeWin32FileSystem();

}  // namespace twk
