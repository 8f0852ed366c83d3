#pragma once

#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace twk {

// The POSIX form of FileSystem::Beneath: a view of the tree below root that resolves every
// component from an open descriptor of its folder without following links (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS for the common case, a walk with O_NOFOLLOW where the kernel
// lacks it or a name must be looked up without regard to letter case). outer gives root itself
// (opened as given) and TemporaryFolder and ProgramPath; it must outlive the view.
std::unique_ptr<FileSystem> MakePosixBeneathView(FileSystem* outer, const std::string& root);

}  // namespace twk
