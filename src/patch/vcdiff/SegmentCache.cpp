#include "patch/vcdiff/SegmentCache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/Exception.h"
#include "io/CheckedRead.h"
#include "io/FileStream.h"
#include "platform/FileSystem.h"

namespace twk {

SegmentCache::SegmentCache() = default;
SegmentCache::~SegmentCache() = default;

void SegmentCache::Clear() {
  for (int64_t index : loaded_) Release(index);
  loaded_.clear();
  blockHand_ = 0;
  blocks_.clear();
  stream_ = nullptr;
  mapping_.reset();
  chunkState_.clear();
  resident_.clear();
  hand_ = 0;
}

void SegmentCache::Release(int64_t index) {
  Block& block = blocks_[static_cast<size_t>(index)];
  if (block.bytes) spare_.push_back(std::move(block.bytes));
  block.valid = 0;
}

void SegmentCache::Select(FileStream* stream, bool fromTarget, int64_t position, int64_t length) {
  if (stream != stream_ || fromTarget != fromTarget_) {
    Clear();
    // The target is still growing and written through another handle: it is always read.
    if (!fromTarget) mapping_ = stream->MapReadOnly();
    if (mapping_) chunkState_.assign(static_cast<size_t>((mapping_->Size() >> kChunkShift) + 1), kReleased);
  }
  // The caller checked the segment against the stream's length now; a file that grew since it
  // was mapped is read instead.
  if (mapping_ && (position > mapping_->Size() || length > mapping_->Size() - position)) mapping_.reset();
  stream_ = stream;
  fromTarget_ = fromTarget;
  start_ = position;
  length_ = length;
  int64_t first = position >> kBlockShift;
  int64_t end = length == 0 ? first : ((position + length - 1) >> kBlockShift) + 1;
  // Blocks the new segment no longer covers go back to the spare list for reuse.
  auto outside = [&](int64_t index) { return index < first || index >= end; };
  for (int64_t index : loaded_) {
    if (outside(index)) Release(index);
  }
  loaded_.erase(std::remove_if(loaded_.begin(), loaded_.end(), outside), loaded_.end());
  if (static_cast<int64_t>(blocks_.size()) < end) blocks_.resize(static_cast<size_t>(end));
}

const uint8_t* SegmentCache::Load(int64_t index, int64_t needed) {
  Block& block = blocks_[static_cast<size_t>(index)];
  block.usedLately = true;
  if (block.valid >= needed) return block.bytes.get();
  if (!block.bytes) {
    if (static_cast<int64_t>(loaded_.size()) >= kBudget >> kBlockShift) SweepBlocks();
    if (!spare_.empty()) {
      block.bytes = std::move(spare_.back());
      spare_.pop_back();
    } else {
      try {
        block.bytes.reset(new uint8_t[kBlockSize]);
      } catch (const std::bad_alloc&) {
        throw Exception("VcdiffDecoder: Not enough memory for a block of the segment");
      }
    }
    loaded_.push_back(index);
  }
  // Read the whole block when the stream has it, so that neighbouring copies find it ready; the
  // target only as far as it is written.
  int64_t blockStart = index << kBlockShift;
  int64_t resume = fromTarget_ ? stream_->GetPosition() : 0;
  int64_t available = fromTarget_ ? resume : stream_->GetLength();
  int64_t want = std::min(kBlockSize, available - blockStart);
  stream_->Seek(blockStart + block.valid, SeekOrigin::Begin);
  CheckedReadBytes(block.bytes.get() + block.valid, *stream_, static_cast<int32_t>(want - block.valid));
  if (fromTarget_) stream_->Seek(resume, SeekOrigin::Begin);
  block.valid = want;
  return block.bytes.get();
}

// The same clock sweep as for a mapped source's chunks (NoteMapped), over the blocks read. Only
// blocks other than the one being loaded are held here, and no copy is under way.
void SegmentCache::SweepBlocks() {
  const size_t keep = static_cast<size_t>((kBudget >> kBlockShift) * 3 / 4);
  while (loaded_.size() > keep) {
    if (blockHand_ >= loaded_.size()) blockHand_ = 0;
    Block& block = blocks_[static_cast<size_t>(loaded_[blockHand_])];
    if (block.usedLately) {
      block.usedLately = false;
      ++blockHand_;
      continue;
    }
    Release(loaded_[blockHand_]);
    loaded_[blockHand_] = loaded_.back();
    loaded_.pop_back();
  }
}

void SegmentCache::NoteMapped(int64_t at, int64_t size) {
  for (int64_t chunk = at >> kChunkShift; chunk <= (at + size - 1) >> kChunkShift; ++chunk) {
    uint8_t& state = chunkState_[static_cast<size_t>(chunk)];
    if (state == kUsedLately) continue;
    if (state == kReleased) resident_.push_back(chunk);
    state = kUsedLately;
  }
  if (static_cast<int64_t>(resident_.size()) << kChunkShift <= kBudget) return;
  // A clock sweep: a chunk used since the hand last passed it gets another round, the others are
  // released, until a quarter of the budget is free again.
  size_t keep = static_cast<size_t>((kBudget >> kChunkShift) * 3 / 4);
  while (resident_.size() > keep) {
    if (hand_ >= resident_.size()) hand_ = 0;
    int64_t chunk = resident_[hand_];
    uint8_t& state = chunkState_[static_cast<size_t>(chunk)];
    if (state == kUsedLately) {
      state = kResident;
      ++hand_;
      continue;
    }
    state = kReleased;
    mapping_->Release(chunk << kChunkShift, int64_t{1} << kChunkShift);
    resident_[hand_] = resident_.back();
    resident_.pop_back();
  }
}

// The first chunk is left out: copies that go forward through the source start in the chunk where
// the one before ended.
bool SegmentCache::ReleasedAfterFirstChunk(int64_t at, int64_t size) const {
  for (int64_t chunk = (at >> kChunkShift) + 1; chunk <= (at + size - 1) >> kChunkShift; ++chunk) {
    if (chunkState_[static_cast<size_t>(chunk)] != kReleased) return false;
  }
  return true;
}

bool SegmentCache::Cached(int64_t at, int64_t size) const {
  for (int64_t index = at >> kBlockShift; index <= (at + size - 1) >> kBlockShift; ++index) {
    const Block& block = blocks_[static_cast<size_t>(index)];
    if (block.valid < std::min(kBlockSize, at + size - (index << kBlockShift))) return false;
  }
  return true;
}

void SegmentCache::CopyOut(uint8_t* destination, int64_t offset, int64_t size) {
  int64_t at = start_ + offset;
  if (mapping_) {
    if (size < kMappedDirectRead || !ReleasedAfterFirstChunk(at, size)) {
      NoteMapped(at, size);
      std::memcpy(destination, mapping_->Bytes() + at, static_cast<size_t>(size));
      return;
    }
    // A long copy from pages the process does not have mapped is read instead: the kernel copies
    // the bytes from the page cache straight to their place, where faulting the pages in, copying
    // them out and later releasing them again cost about twice that.
    stream_->Seek(at, SeekOrigin::Begin);
    CheckedReadBytes(destination, *stream_, static_cast<int32_t>(size));
    return;
  }
  // A long copy goes straight from the stream to its place: one read instead of a read into a
  // block and a copy out of it.
  if (size >= kDirectRead && !Cached(at, size)) {
    int64_t resume = fromTarget_ ? stream_->GetPosition() : 0;
    stream_->Seek(at, SeekOrigin::Begin);
    CheckedReadBytes(destination, *stream_, static_cast<int32_t>(size));
    if (fromTarget_) stream_->Seek(resume, SeekOrigin::Begin);
    return;
  }
  while (size > 0) {
    int64_t index = at >> kBlockShift;
    int64_t within = at & (kBlockSize - 1);
    int64_t piece = std::min(size, kBlockSize - within);
    const uint8_t* block = Load(index, within + piece);
    std::memcpy(destination, block + within, static_cast<size_t>(piece));
    destination += piece;
    at += piece;
    size -= piece;
  }
}

}  // namespace twk
