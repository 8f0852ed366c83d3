#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace twk {

class FileMapping;
class FileStream;

// The segment of the source (or of the target already written) that a window copies from. It is
// read lazily in blocks, only where COPY instructions reach, and blocks that the next window's
// segment still covers are kept: decoders that make every window's segment span most of the
// source then read each part of the source about once, not once a window. Long copies are read
// straight into their destination instead. A source that can be mapped is mapped once instead and
// copied from in place: no fresh blocks to fault in, and short copies make no call; a long copy
// from pages that are not mapped in (yet, or any more) is still read straight to its place.
//
// Memory: the blocks that copies touched lately, or with a mapped source the pages they touched
// lately: once either exceeds kBudget, a clock sweep releases those not used since its hand last
// passed them (a mapping's pages stay in the page cache, and a copy that reaches them again maps
// them back; a released block is read again), so that a segment of any size, in a source or target
// of any size, does not fill the process's resident size. The budget is as large as the source
// windows that publishers' delta tools use (64 MiB), because copies scattered over a whole window
// touch all of it: a smaller budget made such a delta two to three times slower to decode.
class SegmentCache {
 public:
  SegmentCache();
  ~SegmentCache();
  SegmentCache(const SegmentCache&) = delete;
  SegmentCache& operator=(const SegmentCache&) = delete;

  // Views length bytes at position of stream as the current segment. A target segment is read
  // back from the target, whose position is restored after each read. The caller has checked that
  // the stream holds the segment.
  void Select(FileStream* stream, bool fromTarget, int64_t position, int64_t length);
  // Forgets every block (for a new delta).
  void Clear();

  // Copies size bytes at offset of the current segment; offset + size must lie within it.
  void CopyOut(uint8_t* destination, int64_t offset, int64_t size);

 private:
  static constexpr int kBlockShift = 18;
  static constexpr int64_t kBlockSize = int64_t{1} << kBlockShift;
  static constexpr int64_t kDirectRead = int64_t{64} << 10;
  // A mapped source is tracked in chunks of the size the kernel maps around a fault.
  static constexpr int kChunkShift = 16;
  static constexpr int64_t kBudget = int64_t{64} << 20;
  // From this size on, a copy from a mapped source whose pages are released is read instead.
  static constexpr int64_t kMappedDirectRead = int64_t{16} << 10;

  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    int64_t valid = 0;  // bytes read from the block's start
    bool usedLately = false;  // since the sweep's hand last passed it
  };

  bool Cached(int64_t at, int64_t size) const;
  bool ReleasedAfterFirstChunk(int64_t at, int64_t size) const;
  void NoteMapped(int64_t at, int64_t size);
  const uint8_t* Load(int64_t index, int64_t needed);
  void Release(int64_t index);
  void SweepBlocks();

  FileStream* stream_ = nullptr;
  std::unique_ptr<FileMapping> mapping_;
  bool fromTarget_ = false;
  int64_t start_ = 0;
  int64_t length_ = 0;
  // Indexed by the block's number in the stream; most are empty.
  std::vector<Block> blocks_;
  // The blocks that hold bytes, in the order the sweep's hand visits them.
  std::vector<int64_t> loaded_;
  size_t blockHand_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
  // Per chunk of the mapping: released (not touched since), resident, or used since the clock
  // hand last passed it; the resident ones in the order the hand visits them.
  enum : uint8_t { kReleased, kResident, kUsedLately };
  std::vector<uint8_t> chunkState_;
  std::vector<int64_t> resident_;
  size_t hand_ = 0;
};

}  // namespace twk
