#pragma once

#include <memory>

#include "platform/FileSystem.h"

namespace twk {

// The file system of Windows. Paths are UTF-8 with "\" or "/"; sharing is the system's own share
// mode (FileSharing::None opens with share mode 0). Links (symbolic links, junctions)
// are refused where links are refused and never followed when a tree is removed; a reparse point
// of another kind (a cloud placeholder, a deduplicated file) is the file or folder it stands for.
// Every path goes through WidePath (long paths, network paths, relative components).
std::unique_ptr<FileSystem> MakeWin32FileSystem();

}  // namespace twk
