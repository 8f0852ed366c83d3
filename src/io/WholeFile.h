#pragma once

#include <string>

namespace twk {

class FileSystem;

// Whole-file reads and writes through the given file system, for the small XML records.

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(FileSystem& files, const std::string& path, std::string* contents);

// Replaces path with contents so that a crash at any moment leaves either the old file or the new
// one, never a mix: the bytes go to a temporary file beside it, are made durable, and the temporary
// file is renamed over path. False (and the old file untouched) on failure, with the failed call's
// reason as the thread's LastSystemError.
bool WriteFileAtomically(FileSystem& files, const std::string& path, const std::string& contents);

// The temporary file WriteFileAtomically uses for path; a crash can leave it behind, and it is
// never read.
std::string AtomicWriteTemporaryPath(const std::string& path);

}  // namespace twk

namespace twk {

// Makes the bytes of a written file durable (opened again for the purpose); false when the file
// cannot be opened or synced.
bool SyncFile(FileSystem& files, const std::string& path);

}  // namespace twk
