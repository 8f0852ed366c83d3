#pragma once

#include <string>

namespace twk {

// The rule for a version that may be published: twk-mkpatch refuses to publish any other, and the
// updater refuses to read any other from the latest-version file, so what one writes the other
// reads. The updater reads a version as the first word of version.txt, keeps it in its record
// (where "-1" marks a patch under way) and names folders (patch_581582_<V>, build_<V>) and
// addresses after it; letters, digits, '.', '-' and '_' survive all of these. So a version is not
// empty, holds only those characters, does not begin with '-' or '.', and keeps the folder name
// within the 255 bytes a file name may have.
// Why version breaks the rule, or empty when it does not.
std::string VersionProblem(const std::string& version);

// The folders a version is published in: "patch_581582_<V>" (the patch that brings V; the base
// version in the name is fixed, whatever the patch starts from) and "build_<V>" (its complete
// build).
std::string PatchFolderName(const std::string& version);
std::string BuildFolderName(const std::string& version);

}  // namespace twk
