#include "io/WholeFile.h"

#include <memory>

#include "base/SystemError.h"
#include "platform/FileSystem.h"

namespace twk {

bool ReadWholeFile(FileSystem& fs, const std::string& path, std::string* contents) {
  std::unique_ptr<File> file = fs.OpenFile(path, {FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting});
  if (!file) return false;
  std::string data;
  char buffer[65536];
  for (;;) {
    int64_t n = file->Read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  *contents = std::move(data);
  return true;
}

std::string AtomicWriteTemporaryPath(const std::string& path) { return path + ".new"; }

bool WriteFileAtomically(FileSystem& fs, const std::string& path, const std::string& contents) {
  const std::string temporary = AtomicWriteTemporaryPath(path);
  {
    FileOpenMode mode{FileAccess::Write, FileSharing::None, FileCreation::CreateAlways};
    mode.followLinks = false;
    std::unique_ptr<File> file = fs.OpenFile(temporary, mode);
    if (!file) return false;
    const auto size = static_cast<int64_t>(contents.size());
    if ((size > 0 && file->Write(contents.data(), size) != size) || !file->Sync()) {
      const SystemError why = LastSystemError();
      file.reset();
      fs.RemoveFile(temporary);
      RestoreSystemError(why);
      return false;
    }
  }
  if (!fs.RenameReplacing(temporary, path)) {
    const SystemError why = LastSystemError();
    fs.RemoveFile(temporary);
    RestoreSystemError(why);
    return false;
  }
  return true;
}

}  // namespace twk

namespace twk {

bool SyncFile(FileSystem& fs, const std::string& path) {
  std::unique_ptr<File> file =
      fs.OpenFile(path, {FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting});
  return file && file->Sync();
}

}  // namespace twk
