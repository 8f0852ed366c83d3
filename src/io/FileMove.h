#pragma once

#include <string>

namespace twk {

class FileSystem;

// Moves the file from over to, replacing a file at to. A rename when both are on one file system;
// otherwise the bytes are copied to a temporary file beside to, made durable, renamed over to, and
// from is deleted. A stop at any moment leaves from, or to complete, or both (never a partial to),
// so repeating the move finishes it. False when the file could not be moved; from is then intact.
// Goes through files. With durable false, a rename is left to be made
// durable by a later sync of the target's folder or of its file system (a copy is durable anyway).
bool MoveOrCopyFile(FileSystem& files, const std::string& from, const std::string& to, bool durable = true);

}  // namespace twk
