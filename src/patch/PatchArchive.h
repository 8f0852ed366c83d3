#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "io/FileStream.h"

namespace twk {

class ByteBudget;
class CancelToken;
struct PatchArchiveIndex;

// Decodes one LZMA stream in the single-stream layout (5 property bytes, a 64-bit little-endian
// uncompressed size where all 0xFF means "unknown, ends with an end marker", the compressed data)
// that starts at input's current position, and writes the result to output. Reads the input in
// large blocks and may read past the end of the stream (into the next archive entry): only what the
// decoder consumes counts. Stops at the stored size, or at the end marker when the size is unknown.
//
// Returns normally, with what was decoded so far written, once cancel (when given) is cancelled.
// Throws Exception (kind General) with the messages of the LZMA error table on corrupt or truncated
// data (a stream shorter than its 13-byte header is a data error), and "Failed to allocate LZMA
// structures while decoding." when the properties cannot be used. Output already decoded is written
// before an exception leaves. inputSizeHint, when known (an archive entry's data size), only sizes
// the first read so that a small entry does not read a large block of what follows it.
//
// Limits: the dictionary never exceeds a stored size; a stream whose decoder would still need more
// than 65 MiB (the 64 MiB dictionary of the largest encoder preset and the decoder's state) is
// refused with "Failed to allocate LZMA structures while decoding." and the amount. With a budget
// (not owned; null for none), every block of output is spent from it before it is written.
void DecodeLzmaStream(FileStream& input, FileStream& output, int64_t inputSizeHint = -1,
                      const CancelToken* cancel = nullptr, ByteBudget* budget = nullptr);

// One entry of an archive as its header describes it.
struct PatchArchiveEntry {
  std::string name;
  int64_t dataOffset = 0;        // where the LZMA stream starts
  int64_t dataSize = 0;          // the 40-bit data size of the header
  int64_t uncompressedSize = -1;  // from the LZMA header; -1 when not stored (or unreadable)
};

// A patch archive: entries back to back, each a name length byte, the name, a 40-bit
// little-endian data size and that many bytes of LZMA stream. No header, directory or trailer.
//
// A search indexes only the names it may be asked for: the set given at construction (the entries
// a patch description names in this archive) when it holds the name searched, else that name
// alone. So the index is as large as the description, never as large as the archive. An index is
// remembered for the whole process, keyed by path and checked against the file's stamp (size,
// modification, identity) before each use, so extracting every entry a description names one by
// one reads the archive's headers once. The results are those of a scan from the archive's first
// byte. One PatchArchive is used by one thread at a time; different objects may be used on
// different threads.
class PatchArchive {
 public:
  using EntryNames = std::unordered_set<std::string>;

  // Records the path and the names to index; nothing is opened until an extraction.
  explicit PatchArchive(std::string path, std::shared_ptr<const EntryNames> wanted = nullptr);
  virtual ~PatchArchive();
  PatchArchive(const PatchArchive&) = delete;
  PatchArchive& operator=(const PatchArchive&) = delete;

  // Creates (or empties) outputPath and decodes the entry named entryName into it. Throws
  // "Failed to open file: " + the archive path when the archive is missing, "Failed to find file in
  // patch archive. File: " + entryName when no entry has that name or its data size is 0 (the output
  // stays behind, empty), and the decoder's errors (the output keeps what was decoded). Returns
  // normally with a partial output once cancel (when given) is cancelled. The archive is closed
  // again before it returns. The output is spent from budget (see DecodeLzmaStream).
  void ExtractFile(const std::string& outputPath, const std::string& entryName, const CancelToken* cancel = nullptr,
                   ByteBudget* budget = nullptr);

  // Opens the archive when it is not open and searches from its first entry for the first entry
  // named entryName, byte for byte. True, with the stream at the entry's first data byte, when one
  // is found and its data size is greater than 0. An archive that ends early (fewer than 6 bytes
  // left for a header, or a data size that skips past the end) ends the search.
  bool FindEntry(const std::string& entryName);

  // Reads the entry header at the stream's position: returns its data size and sets name, or
  // returns -1 without reading (name unchanged) when fewer than 6 bytes are left. Bytes missing at
  // the end of the file read as 0xFF; a name is cut at a zero byte.
  int64_t ReadEntryHeader(std::string* name);

  // Every entry in file order, as the search sees them (uncompressedSize read from each LZMA
  // header), one at a time: nothing is kept. Opens the archive when it is not open.
  void ForEachEntry(const std::function<void(const PatchArchiveEntry&)>& visit);
  // The same, collected; for archives known to be small.
  std::vector<PatchArchiveEntry> ListEntries();

  const std::string& GetPath() const { return path_; }

 private:
  void Open();
  // Visits the entries from the first until visit returns false or the archive ends.
  void Scan(const std::function<bool(const PatchArchiveEntry&)>& visit);
  std::shared_ptr<const PatchArchiveIndex> GetIndex(const std::string& entryName);

  std::string path_;
  std::shared_ptr<const EntryNames> wanted_;
  FileStream stream_;
  bool open_ = false;
  int64_t foundDataSize_ = 0;
};

}  // namespace twk
