#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace twk {

class File;
class FileSystem;
class FileMapping;
class Exception;

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// A byte stream over a file, and the interface through which every stream is used. Unbuffered:
// ReadByte is one read of the file. Every failure throws Exception (kind General). One thread at
// a time. The name is the path of the last open, kept even when that open failed. No open follows
// a symbolic link in place of the file itself. The files are opened through the file system given
// at construction, which is not owned and must outlive the stream.
class FileStream {
 public:
  explicit FileStream(FileSystem& files);
  virtual ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens for writing only, no sharing, creating or emptying the file.
  virtual void Create(const std::string& path);
  // Opens an existing file for reading; other readers may open it too.
  virtual void OpenRead(const std::string& path);
  // Opens for writing only, no sharing, creating it when missing; existing bytes stay and
  // writing starts at position 0.
  virtual void OpenWrite(const std::string& path);
  virtual void Close();
  virtual int64_t Seek(int64_t offset, SeekOrigin origin);
  virtual int64_t GetPosition();
  virtual int64_t GetLength();
  // The byte as 0..255, or -1 at the end.
  virtual int ReadByte();
  virtual int32_t Read(void* destination, int32_t count);
  virtual int32_t Write(const void* source, int32_t count);
  // No effect on a file stream.
  virtual void WriteByte(int value);
  // No effect on a file stream.
  virtual void SetBuffer(void* bytes, int32_t size);
  virtual std::string GetName();
  // The whole file mapped for reading, or nullptr when the stream cannot be mapped (no file, a
  // memory stream, a file system without mappings): read it then.
  virtual std::unique_ptr<FileMapping> MapReadOnly();

 protected:
  // For streams that are not files (memory, a forwarding test stream): opening one through the
  // base class fails.
  FileStream();

 private:
  void Open(const std::string& path, int mode, const char* failure);
  Exception Failure(const char* what) const;

  FileSystem* files_ = nullptr;
  std::unique_ptr<File> file_;
  int64_t position_ = 0;
  std::string name_;
};

}  // namespace twk
