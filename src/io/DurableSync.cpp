#include "io/DurableSync.h"

#include "base/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk {

void SyncFolder(const std::string& folder) {
  if (!GetPlatform().files->SyncDirectory(folder)) {
    throw Exception("Failed to sync folder " + ShownPath(folder), ErrorKind::OperationFailed);
  }
}

void SyncFileSystemOf(const std::string& path) {
  if (!GetPlatform().files->SyncFileSystem(path)) {
    throw Exception("Failed to sync the file system of " + ShownPath(path), ErrorKind::OperationFailed);
  }
}

}  // namespace twk
