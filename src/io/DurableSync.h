#pragma once

#include <string>

namespace twk {

class FileSystem;

// The syncs a step of the update cannot do without: each throws Exception (kind OperationFailed)
// naming what could not be made durable, through the given file system.

// Makes the entries of folder (files created, renamed or deleted in it) durable.
void SyncFolder(FileSystem& files, const std::string& folder);

// Makes every file and folder written on the file system that holds path durable at once.
void SyncFileSystemOf(FileSystem& files, const std::string& path);

}  // namespace twk
