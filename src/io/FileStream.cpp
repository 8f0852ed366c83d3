/*
 * Implements the stream on a File obtained from the given FileSystem. Create, OpenRead and
 * OpenWrite go through Open, which picks the mode with ModeFor and replaces the file held before.
 * Seek, the reads, Write and GetLength treat a closed stream as a result of -1, so one test covers
 * both that and a failed call, and Failure builds the exception. The position is tracked here from
 * the results of those calls, so GetPosition does not ask the file.
 */
#include "io/FileStream.h"

#include "base/Exception.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

enum OpenKind { kCreate, kRead, kWrite };

FileOpenMode ModeFor(int kind) {
  FileOpenMode mode;
  switch (kind) {
    case kCreate:
      mode = {FileAccess::Write, FileSharing::None, FileCreation::CreateAlways};
      break;
    case kRead:
      mode = {FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting};
      mode.randomAccess = true;
      break;
    // Covers kWrite: unlike kCreate it uses OpenAlways, which keeps the bytes of an existing file.
    default:
      mode = {FileAccess::Write, FileSharing::None, FileCreation::OpenAlways};
      break;
  }
  // The patch engine's files (installed, staged, the delta, archives) lie in folders that others
  // may be able to write to: a link in place of one is never opened as the file.
  mode.followLinks = false;
  return mode;
}

}  // namespace

// What failed and on which file; the system's reason when the file is open (a closed stream
// fails without a system call).
Exception FileStream::Failure(const char* what) const {
  const std::string message = std::string(what) + " " + ShownPath(name_);
  if (!file_) return Exception(message);
  return SystemFailure(message);
}

FileStream::FileStream() = default;
FileStream::FileStream(FileSystem& files) : files_(&files) {}
FileStream::~FileStream() = default;

// The previous file is closed first, so a failed open leaves the stream closed rather than on the
// old file. The name is set before anything can fail, for use in later messages.
void FileStream::Open(const std::string& path, int kind, const char* failure) {
  Close();
  name_ = path;
  // A stream built without a file system ends here; no system call was made, so the exception
  // carries no system reason.
  if (files_ == nullptr) throw Exception(failure + ShownPath(path));
  file_ = files_->OpenFile(path, ModeFor(kind));
  if (!file_) throw SystemFailure(failure + ShownPath(path));
  position_ = 0;
}

void FileStream::Create(const std::string& path) { Open(path, kCreate, "Failed to create file: "); }
void FileStream::OpenRead(const std::string& path) { Open(path, kRead, "Failed to open file: "); }
void FileStream::OpenWrite(const std::string& path) { Open(path, kWrite, "Failed to open file: "); }

void FileStream::Close() {
  file_.reset();
  position_ = 0;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  // The cast passes the number on unchanged, so FileSeek must number its origins as SeekOrigin
  // does: 0, 1 and 2.
  int64_t r = file_ ? file_->Seek(offset, static_cast<FileSeek>(static_cast<int>(origin))) : -1;
  if (r < 0) throw Failure("Failed to seek file.");
  position_ = r;
  return r;
}

int64_t FileStream::GetPosition() { return position_; }

int64_t FileStream::GetLength() {
  int64_t size = file_ ? file_->Size() : -1;
  if (size < 0) throw Failure("Failed to get of length file.");
  return size;
}

int FileStream::ReadByte() {
  unsigned char byte = 0;
  int64_t n = file_ ? file_->Read(&byte, 1) : -1;
  if (n < 0) throw Failure("Failed to read byte from file.");
  if (n == 0) return -1;
  ++position_;
  // The byte is unsigned, so 0xFF returns 255 and cannot be mistaken for the -1 of the end.
  return byte;
}

int32_t FileStream::Read(void* destination, int32_t count) {
  // Returns before the file is looked at, so an empty read succeeds even on a closed stream. For a
  // positive count, 0 means the end.
  if (count <= 0) return 0;
  int64_t n = file_ ? file_->Read(destination, count) : -1;
  if (n < 0) throw Failure("Failed to read data from file.");
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t FileStream::Write(const void* source, int32_t count) {
  if (count <= 0) return 0;
  int64_t n = file_ ? file_->Write(source, count) : -1;
  if (n < 0) throw Failure("Failed to write data to file.");
  // Advances by what was written, not by what was asked; the caller gets the same number and must
  // compare it with count.
  position_ += n;
  return static_cast<int32_t>(n);
}

void FileStream::WriteByte(int) {}
void FileStream::SetBuffer(void*, int32_t) {}
std::string FileStream::GetName() { return name_; }

// A closed stream gives nullptr here instead of throwing, since callers are expected to fall back
// to reading.
std::unique_ptr<FileMapping> FileStream::MapReadOnly() { return file_ ? file_->MapReadOnly() : nullptr; }

}  // namespace twk
