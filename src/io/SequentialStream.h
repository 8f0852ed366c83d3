#pragma once

#include <cstdint>
#include <string>

namespace twk {

class FileStream;

// The narrow pair that decoders chain through: a source read front to back and a sink appended
// to, with 64-bit counts. A decoder that produces bytes on demand (an archive entry being
// decompressed) is a source, so the next stage reads it without the bytes ever reaching the disk.
// Failures throw Exception. One thread at a time; neither owns what it reads from or writes to.
class SequentialSource {
 public:
  virtual ~SequentialSource() = default;
  // Reads up to count bytes into destination and returns how many: fewer than count only at the
  // end, 0 once the end is reached.
  virtual uint64_t Read(uint8_t* destination, uint64_t count) = 0;
  // How many bytes the source gives from its first byte to its end, or -1 when that is known
  // only at the end.
  virtual int64_t Size() const = 0;
  // What the source reads, for messages.
  virtual std::string Name() const = 0;
};

class SequentialSink {
 public:
  virtual ~SequentialSink() = default;
  // Writes all count bytes after those appended before.
  virtual void Append(const uint8_t* bytes, uint64_t count) = 0;
};

// A file stream read from its position at construction to its end, which is its size.
class FileStreamSource final : public SequentialSource {
 public:
  explicit FileStreamSource(FileStream& stream);
  uint64_t Read(uint8_t* destination, uint64_t count) override;
  int64_t Size() const override { return size_; }
  std::string Name() const override { return name_; }

 private:
  FileStream& stream_;
  int64_t size_;
  std::string name_;
};

// Appends to a file stream at its position.
class FileStreamSink final : public SequentialSink {
 public:
  explicit FileStreamSink(FileStream& stream) : stream_(stream) {}
  void Append(const uint8_t* bytes, uint64_t count) override;

 private:
  FileStream& stream_;
};

}  // namespace twk
