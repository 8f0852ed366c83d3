#pragma once

#include "io/FileStream.h"

namespace twk {

// A fixed-size view of memory that the caller owns and keeps alive; never allocates, grows or
// frees it. Reads never fail; writes fail with "Failed to write data to stream." only when
// nothing fits. Invariant: 0 <= position <= size.
class MemoryStream : public FileStream {
 public:
  MemoryStream() = default;
  MemoryStream(void* bytes, int32_t size) { SetBuffer(bytes, size); }

  void Create(const std::string& path) override;
  void OpenRead(const std::string& path) override;
  void OpenWrite(const std::string& path) override;
  void Close() override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetPosition() override { return position_; }
  int64_t GetLength() override { return size_; }
  int ReadByte() override;
  int32_t Read(void* destination, int32_t count) override;
  int32_t Write(const void* source, int32_t count) override;
  void WriteByte(int value) override;
  void SetBuffer(void* bytes, int32_t size) override;

  // The byte at the position, for decoders that read in place; nullptr without a buffer.
  unsigned char* Current() { return bytes_ ? bytes_ + position_ : nullptr; }

 private:
  unsigned char* bytes_ = nullptr;
  int64_t position_ = 0;
  int64_t size_ = 0;
};

}  // namespace twk
