#pragma once

#include <cstdint>
#include <string>

#include "io/FileStream.h"

namespace twk::test {

// Forwards to another stream and counts the calls that reach it (reads, writes, seeks, length
// queries: each is a system call on a file stream).
class CountingStream : public FileStream {
 public:
  explicit CountingStream(FileStream& inner) : inner_(inner) {}

  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    ++calls;
    return inner_.Seek(offset, origin);
  }
  int64_t GetPosition() override { return inner_.GetPosition(); }
  int64_t GetLength() override {
    ++calls;
    return inner_.GetLength();
  }
  int ReadByte() override {
    ++calls;
    return inner_.ReadByte();
  }
  int32_t Read(void* destination, int32_t count) override {
    ++calls;
    return inner_.Read(destination, count);
  }
  int32_t Write(const void* source, int32_t count) override {
    ++calls;
    return inner_.Write(source, count);
  }
  std::string GetName() override { return inner_.GetName(); }

  int64_t calls = 0;

 private:
  FileStream& inner_;
};

}  // namespace twk::test
