/*
 * Packs one source file at a time into an archive entry, compressing it block by block through
 * liblzma. WriteArchiveEntry does the work: it writes a header with empty size fields, streams the
 * compressed data after it, then seeks back to fill in the sizes, so the output must be seekable.
 * CompressEntryBlob runs the same code on a file of its own, and AppendBlob later copies those
 * bytes into the archive. PatchArchiveWriter keeps one output stream at its end between calls and
 * adds up the bytes appended.
 */
#include "patch/PatchArchiveWriter.h"

#include <lzma.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

constexpr int32_t kBlock = 1 << 20;
// Five properties bytes, then the uncompressed size in eight: 5 + 8 = 13.
constexpr int kLzmaHeaderSize = 13;
// The largest number that fits the five-byte size field.
constexpr uint64_t kMaxDataSize = (uint64_t{1} << 40) - 1;

void PutLittleEndian(uint8_t* destination, uint64_t value, int count) {
  for (int i = 0; i < count; ++i) destination[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Write may take fewer bytes than asked, so the rest is offered again; a result of zero must
// throw, or the loop would never end.
void WriteAll(FileStream& output, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    int32_t n = output.Write(bytes + done, static_cast<int32_t>(std::min<size_t>(count - done, kBlock)));
    if (n <= 0) throw Exception("Failed to write data to file.");
    done += static_cast<size_t>(n);
  }
}

// Frees the encoder's memory on each way out, exceptions included. LZMA_STREAM_INIT makes lzma_end
// valid even if the encoder was never set up.
class LzmaEncoder {
 public:
  ~LzmaEncoder() { lzma_end(&stream_); }
  lzma_stream& Stream() { return stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace

int64_t WriteArchiveEntry(FileSystem& files, FileStream& output, const std::string& entryName,
                          const std::string& sourcePath, uint32_t preset, LzmaContextBits bits) {
  if (entryName.empty() || entryName.size() > 255) throw Exception("Invalid entry name for patch archive: " +
                                                                   ShownPath(entryName));
  lzma_options_lzma options;
  // lzma_lzma_preset returns true on failure.
  if (lzma_lzma_preset(&options, preset)) throw Exception("Invalid LZMA preset: " + std::to_string(preset));
  // liblzma reads back only lc + lp <= 4 and pb <= 4.
  if (bits.lc + bits.lp > LZMA_LCLP_MAX || bits.pb > LZMA_PB_MAX) throw Exception("Invalid LZMA context bits.");
  options.lc = bits.lc;
  options.lp = bits.lp;
  options.pb = bits.pb;
  // The uncompressed size is stored in the header, so the stream carries no end marker.
  options.ext_flags = 0;
  options.ext_size_low = 0;
  options.ext_size_high = 0;
  // The chain holds a pointer to options, so the dictionary size set further down still reaches
  // the encoder.
  lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  FileStream source(files);
  source.OpenRead(sourcePath);
  // A dictionary larger than the file gains nothing, and the encoder's match finder (and every
  // decoder) would still allocate and clear all of it: fit it to the file, by powers of two.
  const int64_t sourceSize = source.GetLength();
  // With preset 6 (8 MiB) and a file of 100,000 bytes, this doubles from 4096 up to 131072, the
  // first power of two that covers the file.
  uint32_t fitted = LZMA_DICT_SIZE_MIN;
  while (fitted < options.dict_size && static_cast<int64_t>(fitted) < sourceSize) fitted <<= 1;
  options.dict_size = std::min(options.dict_size, fitted);

  const int64_t start = output.GetPosition();
  // For the name "a.txt" the header has 1 + 5 + 5 + 13 = 24 bytes: the data size starts at offset
  // 6 and the LZMA header at 11.
  std::vector<uint8_t> header(1 + entryName.size() + 5 + kLzmaHeaderSize, 0);
  header[0] = static_cast<uint8_t>(entryName.size());
  std::copy(entryName.begin(), entryName.end(), header.begin() + 1);
  uint8_t* lzmaHeader = header.data() + 1 + entryName.size() + 5;
  lzma_filter properties{LZMA_FILTER_LZMA1, &options};
  // Must follow the dictionary fitting, because the properties record the dictionary size that a
  // decoder will allocate.
  if (lzma_properties_encode(&properties, lzmaHeader) != LZMA_OK) throw Exception("Failed to encode LZMA properties.");
  // Sizes are filled in once the stream is written.
  WriteAll(output, header.data(), header.size());

  LzmaEncoder encoder;
  lzma_stream& stream = encoder.Stream();
  if (lzma_raw_encoder(&stream, chain) != LZMA_OK) throw Exception("Failed to set up the LZMA encoder.");
  std::unique_ptr<uint8_t[]> in(new uint8_t[kBlock]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[kBlock]);
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  bool inputEnded = false;
  for (;;) {
    // Refill only when the encoder has used up the block, since in is overwritten. An empty read
    // ends the input; from then on each call passes LZMA_FINISH until the encoder has flushed
    // everything, which can take several output blocks.
    if (stream.avail_in == 0 && !inputEnded) {
      int32_t n = source.Read(in.get(), kBlock);
      stream.next_in = in.get();
      stream.avail_in = static_cast<size_t>(n);
      uncompressed += static_cast<uint64_t>(n);
      inputEnded = n == 0;
    }
    stream.next_out = out.get();
    stream.avail_out = kBlock;
    lzma_ret ret = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = kBlock - stream.avail_out;
    WriteAll(output, out.get(), produced);
    compressed += produced;
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) throw Exception("Failed to compress file: " + ShownPath(sourcePath));
  }

  // Counts the LZMA header and the stream, but not the name or the size field itself.
  const uint64_t dataSize = kLzmaHeaderSize + compressed;
  if (dataSize > kMaxDataSize) throw Exception("File too large for a patch archive entry: " + ShownPath(sourcePath));
  const int64_t end = output.GetPosition();
  uint8_t* sizeField = header.data() + 1 + entryName.size();
  PutLittleEndian(sizeField, dataSize, 5);
  PutLittleEndian(lzmaHeader + 5, uncompressed, 8);
  output.Seek(start + 1 + static_cast<int64_t>(entryName.size()), SeekOrigin::Begin);
  // The two size fields are separated by the properties, so all 18 bytes are rewritten in one
  // piece, the properties unchanged.
  WriteAll(output, sizeField, 5 + kLzmaHeaderSize);
  // Back to the end, so that the next entry follows this one instead of overwriting it.
  output.Seek(end, SeekOrigin::Begin);
  return end - start;
}

int64_t CompressEntryBlob(FileSystem& files, const std::string& entryName, const std::string& sourcePath,
                          const std::string& blobPath, uint32_t preset, LzmaContextBits bits) {
  FileStream blob(files);
  blob.Create(blobPath);
  return WriteArchiveEntry(files, blob, entryName, sourcePath, preset, bits);
}

PatchArchiveWriter::PatchArchiveWriter(FileSystem& files, const std::string& archivePath)
    : files_(files), stream_(files), path_(archivePath) {
  stream_.Create(archivePath);
}

PatchArchiveWriter::~PatchArchiveWriter() = default;

void PatchArchiveWriter::AddFile(const std::string& entryName, const std::string& sourcePath, uint32_t preset) {
  if (!open_) throw Exception("Patch archive already closed: " + ShownPath(path_));
  // If the call throws, size_ keeps its old value although part of the entry may already be in the
  // file.
  size_ += WriteArchiveEntry(files_, stream_, entryName, sourcePath, preset);
}

// An entry contains no offset into its archive, so its bytes can be copied unchanged to any
// position.
void PatchArchiveWriter::AppendBlob(const std::string& blobPath) {
  if (!open_) throw Exception("Patch archive already closed: " + ShownPath(path_));
  FileStream blob(files_);
  blob.OpenRead(blobPath);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kBlock]);
  for (;;) {
    int32_t n = blob.Read(buffer.get(), kBlock);
    if (n == 0) break;
    WriteAll(stream_, buffer.get(), static_cast<size_t>(n));
    size_ += n;
  }
}

void PatchArchiveWriter::Close() {
  stream_.Close();
  open_ = false;
}

}  // namespace twk
