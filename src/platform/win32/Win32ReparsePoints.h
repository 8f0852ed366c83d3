#pragma once

#include <string>

namespace twk {

// A reparse point is a link only when its tag says so: a symbolic link or a mount point (a
// junction). Every other tag (cloud placeholders of synced folders, deduplicated files, the
// system's compressed files, app execution aliases) marks a file or folder that the system's
// filters serve as such: it is opened, listed and removed as one.
bool IsLinkReparseTag(unsigned long tag);

// Whether entry attributes with their reparse tag (WIN32_FIND_DATAW's dwReserved0) are a link's.
bool IsLinkEntry(unsigned long attributes, unsigned long tag);

// Whether the entry at path (a wide path from WidePath) is itself a link; false when it is none or
// does not exist.
bool IsLinkAt(const std::wstring& path);

}  // namespace twk
