/*
 * Turns a false result of the file system's sync calls into an exception, so that a caller cannot
 * carry on unaware that a sync failed.
 */
#include "io/DurableSync.h"

#include "base/Exception.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {

void SyncFolder(FileSystem& files, const std::string& folder) {
  if (!files.SyncDirectory(folder)) {
    throw Exception("Failed to sync folder " + ShownPath(folder), ErrorKind::OperationFailed);
  }
}

void SyncFileSystemOf(FileSystem& files, const std::string& path) {
  if (!files.SyncFileSystem(path)) {
    throw Exception("Failed to sync the file system of " + ShownPath(path), ErrorKind::OperationFailed);
  }
}

}  // namespace twk
