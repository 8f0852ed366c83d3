#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/FileStream.h"

namespace twk {

// Reads another stream ahead in blocks, so that a reader taking a byte at a time (varints, window
// headers) costs one read of the stream per block instead of one per byte. Reads larger than a
// block go straight to the destination. Read-only: the stream's writes fail as a closed stream's
// do. Its length is taken once, on first use: the stream must not change while it is read through
// this view. The wrapped stream is not owned and must outlive the view; its position is not kept
// in step and is undefined until the view is dropped. One thread at a time.
class BufferedReadStream : public FileStream {
 public:
  static constexpr int32_t kBlockSize = 64 << 10;

  explicit BufferedReadStream(FileStream& stream);
  ~BufferedReadStream() override;

  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetPosition() override { return blockStart_ + cursor_; }
  int64_t GetLength() override;
  int ReadByte() override;
  int32_t Read(void* destination, int32_t count) override;
  std::string GetName() override { return stream_.GetName(); }

 private:
  bool Refill();

  FileStream& stream_;
  std::unique_ptr<uint8_t[]> block_;
  // The block holds the stream's bytes [blockStart_, blockStart_ + fill_); the wrapped stream
  // stands at blockStart_ + fill_.
  int64_t blockStart_ = 0;
  int32_t fill_ = 0;
  int32_t cursor_ = 0;
  int64_t length_ = -1;
};

}  // namespace twk
