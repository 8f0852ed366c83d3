#include "patch/PatchArchive.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "io/ByteBudget.h"
#include "io/CancelToken.h"
#include "io/Path.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

constexpr int kLzmaHeaderSize = 13;
constexpr int kEntryHeaderMinimum = 6;
constexpr int kMaxEntryHeader = 1 + 255 + 5;
// The decoder is offered at most this much output per step; the cancel token is checked in between.
constexpr uint64_t kOutputStep = 0x10000;
// Decoded bytes are collected and written in blocks of this size.
constexpr int64_t kOutputBlock = 1 << 20;
constexpr int32_t kInputBlockMax = 1 << 20;
constexpr int32_t kInputBlockMin = 1 << 12;
// The largest dictionary an encoder preset uses (xz and lzma -9: 64 MiB), plus the decoder's
// state. A stream that would need more was not made by a real encoder setting, and is refused
// rather than allowed to take what its header claims.
constexpr uint64_t kDictionaryLimit = uint64_t{64} << 20;
constexpr uint64_t kMemoryLimit = kDictionaryLimit + (uint64_t{1} << 20);
// The archive's headers are scanned through a buffer of this size.
constexpr int32_t kScanBlock = 64 << 10;

constexpr int kResultData = 1;
constexpr int kResultMemory = 2;
constexpr int kResultUnsupported = 4;
constexpr int kResultParameter = 5;
constexpr int kResultUnknown = -1;

const char* MessageFor(int result) {
  switch (result) {
    case 1: return "Data error, please verify that downloaded files are complete and correct!";
    case 2: return "Memory allocation error, please check available memory";
    case 3: return "SZ_ERROR_CRC";
    case 4: return "Unsupported properties";
    case 5: return "SZ_ERROR_PARAM";
    case 6: return "Missing data, please verify that downloaded files are complete!";
    case 7: return "SZ_ERROR_OUTPUT_EOF";
    case 8: return "SZ_ERROR_READ";
    case 9: return "SZ_ERROR_WRITE";
    case 10: return "SZ_ERROR_PROGRESS";
    case 11: return "SZ_ERROR_FAIL";
    case 12: return "SZ_ERROR_THREAD";
    default: return "Failed to decode LZMA data.";
  }
}

int ResultFor(lzma_ret ret) {
  switch (ret) {
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:  // no progress is possible: the input ended inside the stream
      return kResultData;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return kResultMemory;
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR:
      return kResultUnsupported;
    case LZMA_PROG_ERROR:
      return kResultParameter;
    default:
      return kResultUnknown;
  }
}

void* Allocate(void*, size_t count, size_t size) {
  if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
  return std::malloc(count * size);
}

void Release(void*, void* pointer) { std::free(pointer); }

const lzma_allocator kAllocator = {Allocate, Release, nullptr};

uint64_t ReadLittleEndian(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

[[noreturn]] void ThrowAllocationFailure() {
  throw Exception("Failed to allocate LZMA structures while decoding.");
}

// The decoder state and the property options, released on every way out.
class LzmaDecoder {
 public:
  LzmaDecoder() { stream_.allocator = &kAllocator; }
  ~LzmaDecoder() {
    lzma_end(&stream_);
    if (options_) Release(nullptr, options_);
    if (memory_ != nullptr) memory_->Refund(charged_);
  }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  // Sets up from the 5 property bytes. A known size is handed to the decoder, which then stops
  // there (an end marker right after it is allowed); an unknown size requires the end marker.
  // The decoder's memory is spent from memory (null for none) before it is allocated, and given
  // back by the destructor.
  void Initialize(const uint8_t* properties, bool sizeKnown, uint64_t size, ByteBudget* memory) {
    lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, &kAllocator, properties, 5) != LZMA_OK) ThrowAllocationFailure();
    options_ = static_cast<lzma_options_lzma*>(filter.options);
    if (sizeKnown) {
      options_->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      options_->ext_size_low = static_cast<uint32_t>(size);
      options_->ext_size_high = static_cast<uint32_t>(size >> 32);
      // The dictionary never has to hold more than the whole output, so a large dictionary
      // declared for a small entry costs no memory.
      if (size < options_->dict_size) options_->dict_size = static_cast<uint32_t>(std::max<uint64_t>(size, LZMA_DICT_SIZE_MIN));
    } else {
      options_->ext_flags = 0;
      options_->ext_size_low = UINT32_MAX;
      options_->ext_size_high = UINT32_MAX;
    }
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    const uint64_t needed = lzma_raw_decoder_memusage(chain);
    if (needed == UINT64_MAX || needed > kMemoryLimit) {
      throw Exception("Failed to allocate LZMA structures while decoding. The stream needs " + std::to_string(needed) +
                      " bytes of decoder memory (a dictionary of " + std::to_string(options_->dict_size) +
                      " bytes); the limit is " + std::to_string(kMemoryLimit) + " bytes.");
    }
    if (memory != nullptr) {
      memory->Spend(static_cast<int64_t>(needed));
      memory_ = memory;
      charged_ = static_cast<int64_t>(needed);
    }
    if (lzma_raw_decoder(&stream_, chain) != LZMA_OK) ThrowAllocationFailure();
  }

  lzma_stream& Stream() { return stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  lzma_options_lzma* options_ = nullptr;
  ByteBudget* memory_ = nullptr;
  int64_t charged_ = 0;
};

// Reads as many bytes as the stream gives, up to count; fewer only at its end.
int32_t ReadFully(FileStream& input, uint8_t* destination, int32_t count) {
  int32_t total = 0;
  while (total < count) {
    int32_t n = input.Read(destination + total, count - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

}  // namespace

struct LzmaStreamSource::State {
  LzmaDecoder decoder;
};

LzmaStreamSource::LzmaStreamSource(FileStream& input, int64_t inputSizeHint, const CancelToken* cancel, std::string name,
                                   ByteBudget* memory)
    : input_(input), cancel_(cancel), name_(std::move(name)), state_(std::make_unique<State>()) {
  // Buffers fit the entry: a small entry touches only a few pages, a large one gets large blocks.
  block_ = kInputBlockMax;
  if (inputSizeHint >= 0) block_ = static_cast<int32_t>(std::clamp<int64_t>(inputSizeHint, kInputBlockMin, kInputBlockMax));
  in_.resize(static_cast<size_t>(block_));
  const int32_t filled = ReadFully(input_, in_.data(), block_);
  // A stream too short to hold its own header cannot be decoded.
  if (filled < kLzmaHeaderSize) throw Exception(MessageFor(kResultData));
  const uint64_t size = ReadLittleEndian(in_.data() + 5, 8);
  const bool sizeKnown = size != UINT64_MAX;
  if (sizeKnown && size <= static_cast<uint64_t>(INT64_MAX)) size_ = static_cast<int64_t>(size);
  state_->decoder.Initialize(in_.data(), sizeKnown, size, memory);
  lzma_stream& stream = state_->decoder.Stream();
  stream.next_in = in_.data() + kLzmaHeaderSize;
  stream.avail_in = static_cast<size_t>(filled - kLzmaHeaderSize);
}

LzmaStreamSource::~LzmaStreamSource() = default;

uint64_t LzmaStreamSource::Read(uint8_t* destination, uint64_t count) {
  // An error found while bytes were still being produced is reported on the read after them, so
  // that everything decoded before it reaches the caller.
  if (failure_ != 0) throw Exception(MessageFor(failure_));
  lzma_stream& stream = state_->decoder.Stream();
  uint64_t done = 0;
  while (done < count && !ended_) {
    if (cancel_ != nullptr && cancel_->IsCancelled()) throw Exception(std::string(), ErrorKind::Aborted);
    if (stream.avail_in == 0 && !inputEnded_) {
      if (block_ < kInputBlockMax) {
        block_ = std::min(block_ * 2, kInputBlockMax);
        in_ = std::vector<uint8_t>(static_cast<size_t>(block_));
      }
      const int32_t n = input_.Read(in_.data(), block_);
      stream.next_in = in_.data();
      stream.avail_in = static_cast<size_t>(std::max(n, 0));
      inputEnded_ = n <= 0;
    }
    const size_t offered = static_cast<size_t>(std::min<uint64_t>(count - done, kOutputStep));
    const size_t availableBefore = stream.avail_in;
    stream.next_out = destination + done;
    stream.avail_out = offered;
    const lzma_ret ret = lzma_code(&stream, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = offered - stream.avail_out;
    const size_t consumed = availableBefore - stream.avail_in;
    done += produced;
    if (ret == LZMA_STREAM_END) {
      ended_ = true;
    } else if (ret != LZMA_OK) {
      failure_ = ResultFor(ret);
    } else if (inputEnded_ && consumed == 0 && produced == 0) {
      // The input is used up and the decoder cannot go on: the stream is truncated (its stored
      // size was not reached, or the end marker is missing).
      failure_ = kResultData;
    }
    if (failure_ != 0) {
      if (done > 0) return done;
      throw Exception(MessageFor(failure_));
    }
  }
  return done;
}

void CopyLzmaOutput(LzmaStreamSource& source, SequentialSink& sink, ByteBudget* budget) {
  // Decoded bytes are collected and written in large blocks; a small entry takes a small one.
  const int64_t size = source.Size();
  const size_t block = size >= 0 ? static_cast<size_t>(std::clamp<int64_t>(size, 1, kOutputBlock)) : kOutputBlock;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[block]);
  for (;;) {
    uint64_t n = 0;
    try {
      n = source.Read(bytes.get(), block);
    } catch (const Exception& e) {
      // A cancel ends the output where it stands; the caller asks the token what happened.
      if (e.Kind() == ErrorKind::Aborted) return;
      throw;
    }
    if (n == 0) return;
    if (budget != nullptr) budget->Spend(static_cast<int64_t>(n));
    sink.Append(bytes.get(), n);
  }
}

void DecodeLzmaStream(FileStream& input, FileStream& output, int64_t inputSizeHint, const CancelToken* cancel,
                      ByteBudget* budget) {
  LzmaStreamSource source(input, inputSizeHint, cancel, input.GetName());
  FileStreamSink sink(output);
  CopyLzmaOutput(source, sink, budget);
}

// The first entry of each wanted name in one version of an archive file.
struct PatchArchiveIndex {
  std::shared_ptr<const PatchArchive::EntryNames> wanted;
  std::unordered_map<std::string, PatchArchiveEntry> firstByName;
};

PatchArchive::PatchArchive(FileSystem& files, std::string path, std::shared_ptr<const EntryNames> wanted)
    : files_(files), path_(std::move(path)), wanted_(std::move(wanted)), stream_(files) {}

PatchArchive::PatchArchive(FileSystem& files, std::string path, std::shared_ptr<const PatchArchiveIndex> index)
    : files_(files), path_(std::move(path)), wanted_(index->wanted), stream_(files), index_(std::move(index)) {}

PatchArchive::~PatchArchive() = default;

void PatchArchive::Open() {
  if (open_) return;
  stream_.OpenRead(path_);
  open_ = true;
}

int64_t PatchArchive::ReadEntryHeader(std::string* name) {
  const int64_t length = stream_.GetLength();
  if (length - stream_.GetPosition() < kEntryHeaderMinimum) return -1;
  // A byte missing at the end of the file reads as 0xFF.
  const int length_byte = stream_.ReadByte() & 0xFF;
  std::string read;
  read.reserve(static_cast<size_t>(length_byte));
  for (int i = 0; i < length_byte; ++i) read.push_back(static_cast<char>(stream_.ReadByte() & 0xFF));
  uint8_t size[5];
  for (uint8_t& b : size) b = static_cast<uint8_t>(stream_.ReadByte() & 0xFF);
  *name = read.substr(0, read.find('\0'));
  return static_cast<int64_t>(ReadLittleEndian(size, 5));
}

void PatchArchive::Scan(const std::function<bool(const PatchArchiveEntry&)>& visit) {
  // Headers are parsed out of blocks read ahead, so that an archive of many small entries costs a
  // read per block; the data of a large entry is skipped with a seek.
  const int64_t length = stream_.GetLength();
  std::vector<uint8_t> block(static_cast<size_t>(kScanBlock));
  int64_t blockStart = 0;
  int64_t blockFill = 0;
  int64_t position = 0;
  uint8_t bytes[kMaxEntryHeader + kLzmaHeaderSize];
  while (length - position >= kEntryHeaderMinimum) {
    const int64_t wanted = std::min<int64_t>(sizeof bytes, length - position);
    if (position < blockStart || position - blockStart > blockFill - wanted) {
      stream_.Seek(position, SeekOrigin::Begin);
      blockStart = position;
      blockFill = ReadFully(stream_, block.data(), static_cast<int32_t>(std::min<int64_t>(kScanBlock, length - position)));
    }
    const int64_t got = std::clamp<int64_t>(blockFill - (position - blockStart), 0, sizeof bytes);
    std::memcpy(bytes, block.data() + (position - blockStart), static_cast<size_t>(got));
    std::memset(bytes + got, 0xFF, sizeof bytes - static_cast<size_t>(got));
    const int nameLength = bytes[0];
    PatchArchiveEntry entry;
    std::string name(reinterpret_cast<const char*>(bytes + 1), static_cast<size_t>(nameLength));
    entry.name = name.substr(0, name.find('\0'));
    entry.dataSize = static_cast<int64_t>(ReadLittleEndian(bytes + 1 + nameLength, 5));
    // Bytes past the end of the file are not read, so a header cut short leaves the position there.
    entry.dataOffset = std::min<int64_t>(position + 1 + nameLength + 5, length);
    const int lzmaAt = 1 + nameLength + 5;
    if (entry.dataSize >= kLzmaHeaderSize && lzmaAt + kLzmaHeaderSize <= got) {
      uint64_t size = ReadLittleEndian(bytes + lzmaAt + 5, 8);
      if (size != UINT64_MAX) entry.uncompressedSize = static_cast<int64_t>(size);
    }
    if (!visit(entry)) return;
    position = entry.dataOffset + entry.dataSize;
  }
}

std::shared_ptr<const PatchArchiveIndex> PatchArchive::Index() {
  Open();
  if (!index_) index_ = ReadIndex(wanted_ ? wanted_ : std::make_shared<const EntryNames>());
  return index_;
}

const PatchArchiveIndex& PatchArchive::GetIndex(const std::string& entryName) {
  // An index answers for the names it was built for.
  if (index_ && index_->wanted->count(entryName) != 0) return *index_;
  index_ = ReadIndex(wanted_ && wanted_->count(entryName) != 0 ? wanted_
                                                                : std::make_shared<const EntryNames>(EntryNames{entryName}));
  return *index_;
}

std::shared_ptr<const PatchArchiveIndex> PatchArchive::ReadIndex(std::shared_ptr<const EntryNames> wanted) {
  // Only the entries asked for are kept, so the index is as large as the description that asks,
  // whatever the archive holds.
  auto index = std::make_shared<PatchArchiveIndex>();
  index->wanted = std::move(wanted);
  size_t left = index->wanted->size();
  if (left > 0) {
    Scan([&](const PatchArchiveEntry& entry) {
      if (index->wanted->count(entry.name) != 0 && index->firstByName.emplace(entry.name, entry).second) --left;
      return left > 0;
    });
  }
  return index;
}

bool PatchArchive::FindEntry(const std::string& entryName) {
  Open();
  const PatchArchiveIndex& index = GetIndex(entryName);
  auto found = index.firstByName.find(entryName);
  if (found == index.firstByName.end()) return false;
  const PatchArchiveEntry& entry = found->second;
  if (entry.dataSize <= 0) return false;
  stream_.Seek(entry.dataOffset, SeekOrigin::Begin);
  foundDataSize_ = entry.dataSize;
  return true;
}

void PatchArchive::ForEachEntry(const std::function<void(const PatchArchiveEntry&)>& visit) {
  Open();
  Scan([&](const PatchArchiveEntry& entry) {
    visit(entry);
    return true;
  });
}

std::vector<PatchArchiveEntry> PatchArchive::ListEntries() {
  std::vector<PatchArchiveEntry> entries;
  ForEachEntry([&](const PatchArchiveEntry& entry) { entries.push_back(entry); });
  return entries;
}

std::unique_ptr<LzmaStreamSource> PatchArchive::OpenEntry(const std::string& entryName, const CancelToken* cancel) {
  Open();
  if (!FindEntry(entryName)) throw Exception("Failed to find file in patch archive. File: " + ShownPath(entryName));
  TWK_LOG(Trace, ".\\PatchArchive") << "Decoding file: " << ShownPath(entryName);
  return std::make_unique<LzmaStreamSource>(stream_, foundDataSize_, cancel, JoinPath(path_, entryName), memory_);
}

void PatchArchive::ExtractFile(const std::string& outputPath, const std::string& entryName, const CancelToken* cancel,
                               ByteBudget* budget) {
  FileStream output(files_);
  output.Create(outputPath);
  std::unique_ptr<LzmaStreamSource> source = OpenEntry(entryName, cancel);
  FileStreamSink sink(output);
  CopyLzmaOutput(*source, sink, budget);
}

}  // namespace twk
