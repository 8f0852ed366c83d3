#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "patch/vcdiff/CodeTable.h"
#include "patch/vcdiff/DeltaReader.h"
#include "patch/vcdiff/SegmentCache.h"

namespace twk {

class AddressCache;
class ByteBudget;
class OutputWriter;
class FileStream;
class FileSystem;
class MemoryHints;
class SequentialSource;
class Sha256;

// Decodes one VCDIFF delta (RFC 3284, plain windows, with xdelta3's per-window Adler-32 when the
// window indicator has bit 0x04): SOURCE + DELTA -> TARGET. Secondary compressors and compressed
// sections are refused. A malformed delta is an Exception of kind General naming what was wrong;
// it never reads outside its sections, and it allocates no more than its own lengths, the source
// and the output it really produces justify.
//
// The decoder does no I/O beyond the three streams it is given (not owned; they must outlive
// Decode). The delta is read front to back, through a 64 KiB buffer, from any sequential source
// (an archive entry decoded as it is read needs no file of its own); when the source tells its
// size, every length is checked against what is left before anything is allocated, and when it
// does not, a window's sections are taken in growing pieces as their bytes really arrive, so that
// a length alone cannot make the decoder take memory. The source with Seek + Read, in blocks of the window's
// segment where its copies reach. The target is appended to: past its first MiB, by a writer
// thread that runs behind the decoder (see OutputWriter) and has finished when Decode returns or
// throws. A VCD_TARGET window also reads back what was already written, so it needs a target that
// can be read and sought (a write-only file stream fails there with "Failed to read data from
// file."); such a window's output is written through, not behind.
//
// Sources, targets, segments and positions are 64-bit: a delta may rebuild a file of any size from
// a source of any size, window after window. A window is at most 64 MiB of target; a longer one is
// refused as invalid before anything of it is allocated. The delta is read through a buffer of its own, so many small windows cost few reads.
// Memory: the largest window's source segment (the parts its copies touch), sections and output,
// reused from window to window and from delta to delta, and the delta's 64 KiB buffer; windows up
// to 4 MiB take two output buffers, so that one is written while the next window is decoded into
// the other.
// One decoder decodes one delta at a time; its calls come from one thread.
class VcdiffDecoder {
 public:
  // Called after each window is decoded (its last bytes may still be on their way to the target),
  // with the delta's position and length (-1 when the delta's source does not know it); it may throw (for example to cancel), and the exception
  // passes through Decode unchanged.
  using WindowDone = std::function<void(int64_t deltaPosition, int64_t deltaLength)>;

  // Fresh window memory is made present through hints (not owned; null where the system takes
  // none), in pieces ahead of the instructions.
  explicit VcdiffDecoder(MemoryHints* hints = nullptr);
  virtual ~VcdiffDecoder();
  VcdiffDecoder(const VcdiffDecoder&) = delete;
  VcdiffDecoder& operator=(const VcdiffDecoder&) = delete;

  void SetWindowDone(WindowDone callback) { windowDone_ = std::move(callback); }
  // Each window's length is spent from budget (not owned; null for none) before the window is
  // decoded, so the target never grows past it; a window that does not fit fails the decode with
  // the budget's Exception.
  void SetOutputBudget(ByteBudget* budget) { budget_ = budget; }
  // The window and section buffers are spent from memory (not owned; null for none) before they
  // are allocated, and given back when the delta ends; a buffer that does not fit fails the decode
  // with the budget's Exception. Set between deltas.
  void SetMemoryBudget(ByteBudget* memory) { memory_ = memory; }

  // Decodes the whole delta. When any stream is null nothing is decoded. Output already written
  // when a failure is found stays in the target. Every byte of the target is also fed to
  // targetDigest (null for none) as it is written, so that a caller checking the result need not
  // read it back.
  void Decode(FileStream* target, SequentialSource* delta, FileStream* source, Sha256* targetDigest = nullptr);
  // The same with the delta read from a stream's position to its end.
  void Decode(FileStream* target, FileStream* delta, FileStream* source, Sha256* targetDigest = nullptr);

 private:
  struct Buffer;

  void ReadHeader();
  void ReadCodeTable();
  bool DecodeWindow();
  uint8_t* ReadSections(int64_t length);

  FileStream* target_ = nullptr;
  DeltaReader delta_;
  FileStream* source_ = nullptr;
  // Decoding a custom code table must not start another one.
  bool allowCodeTable_ = true;

  std::unique_ptr<AddressCache> cache_;
  // The shared default table, or ownTable_ after a custom table was read.
  const CodeTable* table_;
  std::unique_ptr<CodeTable> ownTable_;

  SegmentCache segment_;
  std::unique_ptr<Buffer> sections_;
  // Windows are decoded into these and written from them; see kAlternateWindowBytes.
  std::unique_ptr<Buffer> windows_[2];
  int nextWindow_ = 0;
  // Declared after the buffers: destroyed first, so its thread has stopped reading them.
  std::unique_ptr<OutputWriter> writer_;

  WindowDone windowDone_;
  ByteBudget* budget_ = nullptr;
  ByteBudget* memory_ = nullptr;
};

// Decodes the delta file against the source file into the target file, which is created or
// emptied first; all three are opened through files.
void DecodeVcdiffFile(FileSystem& files, const std::string& sourcePath, const std::string& deltaPath,
                      const std::string& targetPath);

}  // namespace twk
