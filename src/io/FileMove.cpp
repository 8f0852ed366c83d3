#include "io/FileMove.h"

#include <memory>

#include "platform/FileSystem.h"

namespace twk {
namespace {

bool CopyDurably(FileSystem& fs, const std::string& from, const std::string& to) {
  std::unique_ptr<File> in = fs.OpenFile(from, {FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting});
  if (!in) return false;
  FileOpenMode mode{FileAccess::Write, FileSharing::None, FileCreation::CreateAlways};
  mode.followLinks = false;
  std::unique_ptr<File> out = fs.OpenFile(to, mode);
  if (!out) return false;
  for (;;) {
    int64_t n = out->CopyFrom(in.get(), 1 << 20);
    if (n < 0) return false;
    if (n == 0) break;
  }
  return out->Sync();
}

}  // namespace

bool MoveOrCopyFile(FileSystem& fs, const std::string& from, const std::string& to, bool durable) {
  if (durable ? fs.RenameReplacing(from, to) : fs.RenameReplacingUnsynced(from, to)) return true;
  // The interface does not say why the rename failed; a copy is only worth trying for a regular
  // file, and it fails quickly for the other causes (missing folder, no rights).
  if (!fs.FileSize(from)) return false;
  const std::string temporary = to + ".new";
  if (!CopyDurably(fs, from, temporary) || !fs.RenameReplacing(temporary, to)) {
    fs.RemoveFile(temporary);
    return false;
  }
  // The target is complete; a stop before this delete leaves the source for a repeated move.
  fs.RemoveFile(from);
  return true;
}

}  // namespace twk
