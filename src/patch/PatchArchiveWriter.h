#pragma once

#include <cstdint>
#include <string>

#include "io/FileStream.h"

namespace twk {

// The LZMA preset used when none is given (liblzma's level 6; add 0x80000000 for "extreme").
constexpr uint32_t kDefaultLzmaPreset = 6;

// LZMA's literal context and position bits, stored in each stream's properties byte, which every
// decoder reads: liblzma's defaults unless a caller measured better ones for its data.
struct LzmaContextBits {
  uint32_t lc = 3;
  uint32_t lp = 0;
  uint32_t pb = 2;
};

// Writes one archive entry for sourcePath to output at its current position: the name length byte,
// the name, the 40-bit data size and an LZMA stream in the single-stream layout with the
// uncompressed size stored (no end marker). Streams the file, read through files, in blocks; never
// holds it whole. Returns the number of bytes written. Throws Exception when the name is empty or
// longer than 255 bytes, the source cannot be read, the entry would exceed the 40-bit size, or the
// preset or the context bits are invalid.
int64_t WriteArchiveEntry(FileSystem& files, FileStream& output, const std::string& entryName,
                          const std::string& sourcePath, uint32_t preset = kDefaultLzmaPreset, LzmaContextBits bits = {});

// Compresses sourcePath into a standalone entry blob at blobPath (created or emptied): exactly the
// bytes WriteArchiveEntry would append, so that entries compressed on many threads can later be
// concatenated in a fixed order with PatchArchiveWriter::AppendBlob. Returns the blob's size.
int64_t CompressEntryBlob(FileSystem& files, const std::string& entryName, const std::string& sourcePath,
                          const std::string& blobPath, uint32_t preset = kDefaultLzmaPreset, LzmaContextBits bits = {});

// Creates (or empties) an archive file and appends entries to it. Every failure throws Exception;
// the file written so far is left behind for the caller to delete. One thread at a time. Every file
// is opened through files, which must outlive the writer.
class PatchArchiveWriter {
 public:
  PatchArchiveWriter(FileSystem& files, const std::string& archivePath);
  virtual ~PatchArchiveWriter();
  PatchArchiveWriter(const PatchArchiveWriter&) = delete;
  PatchArchiveWriter& operator=(const PatchArchiveWriter&) = delete;

  // Compresses sourcePath and appends it as the entry entryName.
  void AddFile(const std::string& entryName, const std::string& sourcePath, uint32_t preset = kDefaultLzmaPreset);
  // Appends a blob made by CompressEntryBlob, copied in large blocks.
  void AppendBlob(const std::string& blobPath);
  // The archive's size so far.
  int64_t GetSize() const { return size_; }
  // Closes the archive; further additions throw. Also done by the destructor.
  void Close();

 private:
  FileSystem& files_;
  FileStream stream_;
  std::string path_;
  int64_t size_ = 0;
  bool open_ = true;
};

}  // namespace twk
