#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "io/FileStream.h"
#include "io/SequentialStream.h"

namespace twk {

class ByteBudget;
class CancelToken;
struct PatchArchiveIndex;

// Decodes one LZMA stream in the single-stream layout (5 property bytes, a 64-bit little-endian
// uncompressed size where all 0xFF means "unknown, ends with an end marker", the compressed data)
// that starts at input's current position, as a source of its decoded bytes: each Read decodes
// straight into the caller's memory. Reads the input in blocks and may read past the end of the
// stream (into the next archive entry): only what the decoder consumes counts. Ends at the stored
// size, or at the end marker when the size is unknown; Size() is the stored size or -1.
//
// The constructor reads the header. Throws Exception (kind General) with the messages of the LZMA
// error table on corrupt or truncated data (a stream shorter than its 13-byte header is a data
// error), and "Failed to allocate LZMA structures while decoding." when the properties cannot be
// used; the bytes decoded before an error are returned first, and the read after them throws.
// Once cancel (when given) is cancelled, Read throws kind Aborted with an empty message.
// inputSizeHint, when known (an archive entry's data size), only sizes the first read so that a
// small entry does not read a large block of what follows it. input (not owned) must outlive the
// source and is read by nothing else meanwhile.
//
// Limits: the dictionary never exceeds a stored size; a stream whose decoder would still need more
// than 65 MiB (the 64 MiB dictionary of the largest encoder preset and the decoder's state) is
// refused with "Failed to allocate LZMA structures while decoding." and the amount.
class LzmaStreamSource final : public SequentialSource {
 public:
  // The decoder's memory (its dictionary, above all) is spent from memory (not owned; null for
  // none) before it is allocated, and given back when the source goes; a refusal passes through.
  LzmaStreamSource(FileStream& input, int64_t inputSizeHint, const CancelToken* cancel, std::string name,
                   ByteBudget* memory = nullptr);
  ~LzmaStreamSource() override;

  uint64_t Read(uint8_t* destination, uint64_t count) override;
  int64_t Size() const override { return size_; }
  std::string Name() const override { return name_; }
  // Whether the LZMA data was found corrupt or truncated (and a Read threw, or will throw, for it).
  bool Failed() const { return failure_ != 0; }

 private:
  struct State;

  FileStream& input_;
  const CancelToken* cancel_;
  std::string name_;
  std::unique_ptr<State> state_;
  std::vector<uint8_t> in_;
  int32_t block_ = 0;
  int64_t size_ = -1;
  bool inputEnded_ = false;
  bool ended_ = false;
  int failure_ = 0;
};

// Writes everything source gives to sink, in blocks of up to 1 MiB, each spent from budget (not
// owned; null for none) before it is written. A cancel ends it normally, with what was decoded so
// far written; errors pass through, after the bytes decoded before them.
void CopyLzmaOutput(LzmaStreamSource& source, SequentialSink& sink, ByteBudget* budget = nullptr);

// Decodes the LZMA stream at input's position (see LzmaStreamSource) into output, as
// CopyLzmaOutput does.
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
// The archive is opened at the first use and stays open until the object goes: one object serves
// every entry a patch takes from the archive. A search indexes only the names it may be asked
// for: the set given at construction (the entries a patch description names in this archive)
// when it holds the name searched, else that name alone. So the index is as large as the
// description, never as large as the archive, and extracting every entry a description names one
// by one reads the archive's headers once. The results are those of a scan from the archive's
// first byte; the file must not change while the object lives. One PatchArchive is used by one
// thread at a time; different objects may be used on different threads.
class PatchArchive {
 public:
  using EntryNames = std::unordered_set<std::string>;

  // Records the path and the names to index; nothing is opened until the first use. The archive
  // and the files it extracts are opened through files, which must outlive the object.
  PatchArchive(FileSystem& files, std::string path, std::shared_ptr<const EntryNames> wanted = nullptr);
  // Records the path and an index that another PatchArchive of the same, unchanged file read
  // (Index()), so that objects on several threads share one scan of the headers.
  PatchArchive(FileSystem& files, std::string path, std::shared_ptr<const PatchArchiveIndex> index);
  virtual ~PatchArchive();
  PatchArchive(const PatchArchive&) = delete;
  PatchArchive& operator=(const PatchArchive&) = delete;

  // The decoded bytes of the entry named entryName, as a source that reads through this archive:
  // it must be dropped before the next call on this archive and must not outlive it. Throws
  // "Failed to open file: " + the archive path when the archive is missing, "Failed to find file in
  // patch archive. File: " + entryName when no entry has that name or its data size is 0, and the
  // decoder's errors. The source is named JoinPath(archive path, entryName).
  std::unique_ptr<LzmaStreamSource> OpenEntry(const std::string& entryName, const CancelToken* cancel = nullptr);
  // What the decoders of the entries opened from now on spend their memory from (not owned; null
  // for none; see LzmaStreamSource).
  void SetMemoryBudget(ByteBudget* memory) { memory_ = memory; }

  // Creates (or empties) outputPath and decodes the entry named entryName into it, with the errors
  // of OpenEntry (a missing entry leaves the output behind, empty; a decoding error leaves what was
  // decoded). Returns normally with a partial output once cancel (when given) is cancelled. The
  // output is spent from budget (see CopyLzmaOutput).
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

  // The index of the names given at construction, read now when it was not yet. Opens the
  // archive when it is not open.
  std::shared_ptr<const PatchArchiveIndex> Index();

  const std::string& GetPath() const { return path_; }

 private:
  void Open();
  // Visits the entries from the first until visit returns false or the archive ends.
  void Scan(const std::function<bool(const PatchArchiveEntry&)>& visit);
  const PatchArchiveIndex& GetIndex(const std::string& entryName);
  std::shared_ptr<const PatchArchiveIndex> ReadIndex(std::shared_ptr<const EntryNames> wanted);

  FileSystem& files_;
  std::string path_;
  std::shared_ptr<const EntryNames> wanted_;
  FileStream stream_;
  bool open_ = false;
  std::shared_ptr<const PatchArchiveIndex> index_;
  int64_t foundDataSize_ = 0;
  ByteBudget* memory_ = nullptr;
};

}  // namespace twk
