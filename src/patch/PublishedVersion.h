#pragma once

#include <string>

namespace twk {

// The rule for a version that may be published: twk-mkpatch refuses to publish any other, and the
// updater refuses to read any other from the latest-version file, so what one writes the other
// reads. A version names the folders patch_581582_<V> and build_<V>: it is not empty, holds no
// white space, "/" or "\", no character a Windows file name cannot hold, is valid UTF-8, does not
// end in a dot or a blank, and keeps the folder name within 255 bytes.
// Why version breaks the rule, or empty when it does not.
std::string VersionProblem(const std::string& version);

}  // namespace twk
