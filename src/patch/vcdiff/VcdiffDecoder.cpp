#include "patch/vcdiff/VcdiffDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "base/Exception.h"
#include "io/ByteBudget.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "io/Path.h"
#include "io/SequentialStream.h"
#include "patch/vcdiff/AddressCache.h"
#include "patch/vcdiff/Adler32.h"
#include "patch/vcdiff/OutputWriter.h"
#include "patch/vcdiff/SectionReader.h"
#include "platform/MemoryHints.h"

namespace twk {
namespace {

constexpr uint8_t kMagic[3] = {0xD6, 0xC3, 0xC4};

enum : int {
  kHdrSecondaryCompressor = 0x01,
  kHdrCodeTable = 0x02,
  kHdrApplicationData = 0x04,
  kHdrReservedBits = 0xF8,
  kWinSource = 0x01,
  kWinTarget = 0x02,
  kWinChecksum = 0x04,
};

// Sections are held in memory whole, so their lengths stay within 2 GiB each, far above what a
// window of at most 64 MiB of target needs. Segments are not held whole: their lengths and positions
// are bounded only by the source or target they lie in.
constexpr int64_t kMaxSectionLength = std::numeric_limits<int32_t>::max();
// A window's output is held whole, so its length bounds the decoder's memory. Encoders cut their
// target into windows of a few MiB (twk-mkpatch and xdelta3 at most 16 MiB); a longer window
// comes only from a crafted delta.
constexpr int64_t kMaxWindowLength = int64_t{64} << 20;
// The window is checksummed and handed to the writer in pieces of about this size as it is
// produced, while the bytes are still in the cache that just received them; the whole window stays
// in memory for the copies that reach back into it, and the writer writes the pieces from there.
constexpr int64_t kOutputPiece = int64_t{256} << 10;
// Windows up to this size alternate between two buffers, so that one window is decoded while the
// last pieces of the one before are still being written from the other. Larger windows use one
// buffer and wait for its last pieces, which keeps memory near the largest window.
constexpr int64_t kAlternateWindowBytes = int64_t{4} << 20;

[[noreturn]] void Invalid(const std::string& what) { throw Exception("VcdiffDecoder->DecodeWindow: " + what); }

int64_t ReadSectionLength(DeltaReader& delta, const char* what) {
  const int64_t value = delta.ReadVarint();
  if (value > kMaxSectionLength) Invalid(std::string(what) + " " + std::to_string(value) + " is beyond 2 GiB");
  return value;
}

// A delta whose length is unknown has its sections read in pieces that start here and double
// with what has arrived, so that memory follows the bytes the delta really holds.
constexpr int64_t kFirstSectionPiece = int64_t{1} << 20;
// Fresh window memory is made present in pieces of this size ahead of the instructions.
constexpr int64_t kPrefaultPiece = int64_t{256} << 10;
// A code table travels as a delta of its 1536-byte string form; even one that adds every byte
// literally stays far below this.
constexpr int64_t kMaxCodeTableDelta = 64 << 10;

}  // namespace

// Bytes reused from window to window; never initialized, so untouched capacity costs no memory.
struct VcdiffDecoder::Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  int64_t capacity = 0;
  // The writer's ticket of the last piece handed over from these bytes.
  OutputWriter::Ticket handedOver = 0;
  // The first bytes that are known to be present in memory (written, or prefaulted).
  int64_t present = 0;

  // What the capacity is spent from (not owned; null for nothing).
  ByteBudget* memory = nullptr;
  // How fresh bytes are made present (not owned; null: they fault in as they are written).
  MemoryHints* hints = nullptr;

  ~Buffer() { Free(); }

  // At least size bytes; the first keep bytes survive a reallocation, the rest is lost. The new
  // bytes are spent from memory before they are allocated (its refusal passes through, nothing
  // changed).
  uint8_t* Reserve(int64_t size, int64_t keep = 0) {
    if (size > capacity || !bytes) {
      int64_t grown = std::max(size, int64_t{1});
      if (memory != nullptr) memory->Spend(grown);
      std::unique_ptr<uint8_t[]> fresh;
      try {
        fresh.reset(new uint8_t[static_cast<size_t>(grown)]);
      } catch (const std::bad_alloc&) {
        if (memory != nullptr) memory->Refund(grown);
        throw Exception("VcdiffDecoder: Not enough memory for a window buffer of " + std::to_string(grown) + " bytes");
      }
      if (keep > 0) std::memcpy(fresh.get(), bytes.get(), static_cast<size_t>(keep));
      Free();
      bytes = std::move(fresh);
      capacity = grown;
      present = keep;
    }
    return bytes.get();
  }

  void Free() {
    if (memory != nullptr && bytes) memory->Refund(capacity);
    bytes.reset();
    capacity = 0;
    present = 0;
  }

  // Makes the bytes up to end (and a piece beyond, within limit) present in memory before they are
  // written, in one call per piece rather than a page fault per page; bytes that no instruction
  // reaches are not touched.
  void MakePresent(int64_t end, int64_t limit) {
    const int64_t upTo = std::min(limit, std::max(end, present + kPrefaultPiece));
    if (hints != nullptr) hints->Prefault(bytes.get() + present, upTo - present);
    present = upTo;
  }
};

VcdiffDecoder::VcdiffDecoder(MemoryHints* hints)
    : table_(&DefaultCodeTable()),
      sections_(std::make_unique<Buffer>()),
      windows_{std::make_unique<Buffer>(), std::make_unique<Buffer>()},
      writer_(std::make_unique<OutputWriter>()) {
  sections_->hints = hints;
  for (const std::unique_ptr<Buffer>& window : windows_) window->hints = hints;
}

VcdiffDecoder::~VcdiffDecoder() = default;

void VcdiffDecoder::Decode(FileStream* target, FileStream* delta, FileStream* source, Sha256* targetDigest) {
  if (target == nullptr || delta == nullptr || source == nullptr) return;
  FileStreamSource deltaSource(*delta);
  Decode(target, &deltaSource, source, targetDigest);
}

void VcdiffDecoder::Decode(FileStream* target, SequentialSource* delta, FileStream* source, Sha256* targetDigest) {
  if (target == nullptr || delta == nullptr || source == nullptr) return;
  // With a memory budget the buffers are charged to it for this delta only: they are freed when
  // it ends, however it ends, so that nothing stays spent between deltas.
  struct FreeCharged {
    VcdiffDecoder& decoder;
    ~FreeCharged() {
      if (decoder.memory_ == nullptr) return;
      decoder.sections_->Free();
      for (auto& window : decoder.windows_) window->Free();
    }
  } freeCharged{*this};
  for (Buffer* buffer : {sections_.get(), windows_[0].get(), windows_[1].get()}) {
    if (buffer->memory != memory_) buffer->Free();
    buffer->memory = memory_;
  }
  target_ = target;
  delta_.Reset(delta);
  source_ = source;
  segment_.Clear();
  writer_->Begin(target_, targetDigest);
  for (auto& window : windows_) window->handedOver = 0;
  try {
    ReadHeader();
    while (DecodeWindow()) {
    }
    writer_->Finish();
  } catch (...) {
    writer_->Stop();
    throw;
  }
}

void VcdiffDecoder::ReadHeader() {
  uint8_t header[4];
  delta_.ReadBytes(header, 4);
  if (std::memcmp(header, kMagic, 3) != 0) {
    throw Exception("VcdiffDecoder->ReadHeader: Invalid VCDIFF header in delta stream");
  }
  if (header[3] != 0) {
    throw Exception("VcdiffDecoder->ReadHeader: VcdiffDecoder can only read delta streams of version 0");
  }
  int indicator = delta_.CheckedReadByte();
  if (indicator & kHdrSecondaryCompressor) {
    throw Exception("VcdiffDecoder->ReadHeader: VcdiffDecoder does not handle delta stream using secondary compressors");
  }
  if (indicator & kHdrReservedBits) {
    throw Exception("VcdiffDecoder->ReadHeader: Invalid header indicator - bits 3-7 not all zero.");
  }
  if (indicator & kHdrCodeTable) ReadCodeTable();
  if (indicator & kHdrApplicationData) {
    const int64_t length = delta_.ReadVarint();
    // Passing the end would look like a delta that simply ends here.
    if ((delta_.Size() >= 0 && length > delta_.Left()) || !delta_.Skip(length)) {
      throw Exception("VcdiffDecoder->ReadHeader: Application data of " + std::to_string(length) +
                      " bytes is longer than the rest of the delta " + FileNameOf(delta_.Name()));
    }
  }
}

void VcdiffDecoder::ReadCodeTable() {
  if (!allowCodeTable_) {
    throw Exception("VcdiffDecoder->ReadCodeTable: A compressed code table cannot bring a code table of its own");
  }
  const int64_t length = delta_.ReadVarint();
  // The table's own delta is far shorter than the table; a length beyond the table's string form
  // and a window's header is not a code table.
  if (length < 2 || (delta_.Size() >= 0 && length > delta_.Left()) || length > kMaxCodeTableDelta) {
    throw Exception("VcdiffDecoder->ReadCodeTable: Code table length " + std::to_string(length) +
                    " does not fit the delta " + FileNameOf(delta_.Name()));
  }
  int nearSize = delta_.CheckedReadByte();
  int sameSize = delta_.CheckedReadByte();
  std::unique_ptr<uint8_t[]> compressed(new uint8_t[static_cast<size_t>(length - 2)]);
  delta_.ReadBytes(compressed.get(), length - 2);

  // The table travels as a delta against the default table's string form, made with the default
  // table and caches.
  CodeTable defaultTable = DefaultCodeTable();
  uint8_t decoded[CodeTable::kStringSize];
  MemoryStream tableSource(&defaultTable, CodeTable::kStringSize);
  MemoryStream tableDelta(compressed.get(), static_cast<int32_t>(length - 2));
  MemoryStream tableTarget(decoded, CodeTable::kStringSize);
  VcdiffDecoder inner;
  inner.allowCodeTable_ = false;
  inner.Decode(&tableTarget, &tableDelta, &tableSource);
  if (tableTarget.GetPosition() != CodeTable::kStringSize) {
    throw Exception("VcdiffDecoder->ReadCodeTable: Compressed code table was incorrect size");
  }
  ownTable_ = std::make_unique<CodeTable>(CodeTable::FromBytes(decoded));
  table_ = ownTable_.get();
  if (cache_) {
    cache_->Resize(nearSize, sameSize);
  } else {
    cache_ = std::make_unique<AddressCache>(nearSize, sameSize);
  }
}

bool VcdiffDecoder::DecodeWindow() {
  int indicator = delta_.ReadByte();
  if (indicator < 0) return false;
  if ((indicator & (kWinSource | kWinTarget)) == (kWinSource | kWinTarget)) {
    throw Exception("Invalid window indicator - bits 0 and 1 both set.");
  }

  int64_t segmentLength = 0;
  bool writeThrough = false;
  if (indicator & (kWinSource | kWinTarget)) {
    bool fromTarget = (indicator & kWinTarget) != 0;
    segmentLength = delta_.ReadVarint();
    const int64_t segmentPosition = delta_.ReadVarint();
    FileStream& stream = fromTarget ? *target_ : *source_;
    // The segment is read back from the target while the window decodes, so nothing may be
    // written behind the decoder's back until the window ends.
    if (fromTarget) writer_->Drain();
    writeThrough = fromTarget;
    // The source can give what it holds; the target what this delta has already written.
    int64_t available = fromTarget ? stream.GetPosition() : stream.GetLength();
    if (segmentPosition > available || segmentLength > available - segmentPosition) {
      Invalid(std::string(fromTarget ? "Target" : "Source") + " segment of " + std::to_string(segmentLength) +
              " bytes at " + std::to_string(segmentPosition) + " reaches past the " + std::to_string(available) +
              " bytes of the " + (fromTarget ? "target written so far" : "source"));
    }
    segment_.Select(&stream, fromTarget, segmentPosition, segmentLength);
  }

  delta_.ReadVarint();  // length of the delta encoding, implied by what follows
  const int64_t windowLength = delta_.ReadVarint();
  if (windowLength > kMaxWindowLength) {
    Invalid("Target window length " + std::to_string(windowLength) + " is beyond the limit of " +
            std::to_string(kMaxWindowLength) + " bytes");
  }
  // Taken before anything of the window is produced: a window is written whole or not at all.
  if (budget_ != nullptr) budget_->Spend(windowLength);
  if (delta_.CheckedReadByte() != 0) throw Exception("VcdiffDecoder is unable to handle compressed delta sections.");
  const int64_t dataLength = ReadSectionLength(delta_, "Data section length");
  const int64_t instructionsLength = ReadSectionLength(delta_, "Instructions section length");
  const int64_t addressesLength = ReadSectionLength(delta_, "Addresses section length");
  uint32_t expectedChecksum = 0;
  if (indicator & kWinChecksum) {
    uint8_t checksum[4];
    delta_.ReadBytes(checksum, 4);
    expectedChecksum = (uint32_t{checksum[0]} << 24) | (uint32_t{checksum[1]} << 16) | (uint32_t{checksum[2]} << 8) |
                       uint32_t{checksum[3]};
  }

  // Checked by subtraction against what is left, before anything is allocated.
  if (delta_.Size() >= 0) {
    int64_t left = delta_.Left();
    if (dataLength > left || instructionsLength > left - dataLength ||
        addressesLength > left - dataLength - instructionsLength) {
      Invalid("Section lengths (data " + std::to_string(dataLength) + ", instructions " +
              std::to_string(instructionsLength) + ", addresses " + std::to_string(addressesLength) +
              " bytes) exceed the " + std::to_string(left) + " bytes left in the delta " + FileNameOf(delta_.Name()));
    }
  }
  const uint8_t* sections = ReadSections(dataLength + instructionsLength + addressesLength);
  const uint8_t* data = sections;
  const uint8_t* dataEnd = data + dataLength;
  SectionReader instructions;
  instructions.Reset(dataEnd, instructionsLength);

  // A window that fills what the writer still writes inline, with more of the delta after it, is
  // the start of a long output: the writer thread takes all of it, so that this window is written
  // while the next one is decoded.
  const bool moreFollows = delta_.Size() < 0 || delta_.Left() > 0;
  writer_->Expect(moreFollows ? windowLength + 1 : windowLength);

  if (!cache_) cache_ = std::make_unique<AddressCache>();
  cache_->Reset(dataEnd + instructionsLength, addressesLength);

  // The buffer may still be on its way to the target from an earlier window.
  Buffer* window = windows_[0].get();
  if (windowLength <= kAlternateWindowBytes) {
    nextWindow_ ^= 1;
    window = windows_[nextWindow_].get();
  }
  writer_->WaitFor(window->handedOver);
  uint8_t* out = window->Reserve(windowLength);
  const CodeTable& table = *table_;
  int64_t position = 0;
  uint32_t adler = 1;
  int64_t flushed = 0;
  bool checked = (indicator & kWinChecksum) != 0;
  auto flush = [&] {
    if (checked) adler = UpdateAdler32(adler, out + flushed, position - flushed);
    window->handedOver = writer_->Write(out + flushed, position - flushed);
    if (writeThrough) writer_->Drain();
    flushed = position;
  };

  while (!instructions.AtEnd()) {
    uint8_t opcode = instructions.ReadByte();
    for (int half = 0; half < 2; ++half) {
      uint8_t type = half == 0 ? table.type1[opcode] : table.type2[opcode];
      if (type == kVcdNoop) continue;
      int64_t size = half == 0 ? table.size1[opcode] : table.size2[opcode];
      if (size == 0) size = instructions.ReadVarint();
      if (size > windowLength - position) {
        Invalid("Instructions produce more than the target window length of " + std::to_string(windowLength) +
                " bytes (an instruction of " + std::to_string(size) + " bytes at " + std::to_string(position) + ")");
      }
      if (position + size > window->present) window->MakePresent(position + size, windowLength);
      switch (type) {
        case kVcdAdd:
          if (size > dataEnd - data) {
            Invalid("ADD of " + std::to_string(size) + " bytes reaches past the end of the data section (" +
                    std::to_string(dataEnd - data) + " bytes left)");
          }
          std::memcpy(out + position, data, static_cast<size_t>(size));
          data += size;
          break;
        case kVcdRun:
          if (data == dataEnd) Invalid("RUN reaches past the end of the data section");
          std::memset(out + position, *data++, static_cast<size_t>(size));
          break;
        case kVcdCopy: {
          int mode = half == 0 ? table.mode1[opcode] : table.mode2[opcode];
          int64_t address = cache_->DecodeAddress(mode, segmentLength + position);
          if (address < segmentLength) {
            if (size > segmentLength - address) {
              Invalid("COPY of " + std::to_string(size) + " bytes at " + std::to_string(address) +
                      " reaches past the end of the " + std::to_string(segmentLength) + "-byte segment");
            }
            segment_.CopyOut(out + position, address, size);
          } else {
            int64_t from = address - segmentLength;
            // An overlapping copy repeats the last (position - from) bytes; copying in doubling
            // pieces keeps each piece clear of the bytes it writes.
            int64_t at = position;
            int64_t rest = size;
            while (rest > 0) {
              int64_t piece = std::min(at - from, rest);
              std::memcpy(out + at, out + from, static_cast<size_t>(piece));
              at += piece;
              rest -= piece;
            }
          }
          break;
        }
        default:
          throw Exception("Invalid instruction type found.");
      }
      position += size;
    }
    if (position - flushed >= kOutputPiece) flush();
  }
  if (position != windowLength) {
    Invalid("Instructions produce " + std::to_string(position) + " bytes but the target window length is " +
            std::to_string(windowLength));
  }

  flush();
  if (checked && adler != expectedChecksum) throw Exception("Invalid Checksum after decoding window");
  if (windowDone_) windowDone_(delta_.Position(), delta_.Size());
  return true;
}

uint8_t* VcdiffDecoder::ReadSections(int64_t length) {
  if (delta_.Size() >= 0 || length <= kFirstSectionPiece) {
    uint8_t* sections = sections_->Reserve(length);
    delta_.ReadBytes(sections, length);
    return sections;
  }
  int64_t have = 0;
  while (have < length) {
    const int64_t next = std::min(length, std::max(kFirstSectionPiece, have * 2));
    uint8_t* sections = sections_->Reserve(next, have);
    delta_.ReadBytes(sections + have, next - have);
    have = next;
  }
  return sections_->bytes.get();
}

void DecodeVcdiffFile(FileSystem& files, const std::string& sourcePath, const std::string& deltaPath,
                      const std::string& targetPath) {
  FileStream source(files);
  FileStream delta(files);
  FileStream target(files);
  source.OpenRead(sourcePath);
  delta.OpenRead(deltaPath);
  target.Create(targetPath);
  VcdiffDecoder decoder;
  decoder.Decode(&target, &delta, &source);
}

}  // namespace twk
