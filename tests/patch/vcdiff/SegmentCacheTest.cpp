// The segment cache over a mapped source: copies read the right bytes, and a source much larger
// than the cache's budget does not stay mapped in the process as the copies move through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/ForwardingFileSystem.h"
#include "fakes/TempDir.h"
#include "io/FileStream.h"
#include "patch/vcdiff/SegmentCache.h"
#include "platform/Platform.h"

namespace twk {
namespace {

// Which chunks of 64 KiB the mappings of the test were told to release, and how often its files
// were read.
struct Releases {
  std::set<int64_t> chunks;
  int calls = 0;
  int reads = 0;
};

class RecordingMapping final : public FileMapping {
 public:
  RecordingMapping(std::unique_ptr<FileMapping> inner, Releases* releases)
      : inner_(std::move(inner)), releases_(releases) {}
  const uint8_t* Bytes() const override { return inner_->Bytes(); }
  int64_t Size() const override { return inner_->Size(); }
  void Release(int64_t offset, int64_t length) override {
    ++releases_->calls;
    for (int64_t at = offset; at < offset + length; at += 65536) releases_->chunks.insert(at >> 16);
    inner_->Release(offset, length);
  }

 private:
  std::unique_ptr<FileMapping> inner_;
  Releases* releases_;
};

class RecordingFile final : public File {
 public:
  RecordingFile(std::unique_ptr<File> inner, Releases* releases, bool mappable)
      : inner_(std::move(inner)), releases_(releases), mappable_(mappable) {}
  int64_t Read(void* b, int64_t n) override {
    ++releases_->reads;
    return inner_->Read(b, n);
  }
  int64_t Write(const void* b, int64_t n) override { return inner_->Write(b, n); }
  int64_t Seek(int64_t o, FileSeek s) override { return inner_->Seek(o, s); }
  int64_t Size() override { return inner_->Size(); }
  bool Sync() override { return inner_->Sync(); }
  std::unique_ptr<FileMapping> MapReadOnly() override {
    if (!mappable_) return nullptr;
    std::unique_ptr<FileMapping> mapping = inner_->MapReadOnly();
    if (!mapping) return nullptr;
    return std::make_unique<RecordingMapping>(std::move(mapping), releases_);
  }

 private:
  std::unique_ptr<File> inner_;
  Releases* releases_;
  bool mappable_;
};

class RecordingFileSystem final : public test::ForwardingFileSystem {
 public:
  RecordingFileSystem(FileSystem* target, Releases* releases, bool mappable = true)
      : ForwardingFileSystem(target), releases_(releases), mappable_(mappable) {}
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    std::unique_ptr<File> file = ForwardingFileSystem::OpenFile(path, mode);
    if (!file) return nullptr;
    return std::make_unique<RecordingFile>(std::move(file), releases_, mappable_);
  }

 private:
  Releases* releases_;
  bool mappable_;
};

constexpr int64_t kSize = int64_t{256} << 20;

std::string Marker(int64_t mib) { return "MiB " + std::to_string(mib); }

// 256 MiB, sparse but for a marker at the start of every MiB.
void WriteMarkedSource(const std::string& path) {
  {
    std::ofstream out(path, std::ios::binary);
    for (int64_t mib = 0; mib < kSize >> 20; ++mib) {
      out.seekp(mib << 20);
      std::string marker = Marker(mib);
      out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
    }
  }
  std::filesystem::resize_file(path, static_cast<uintmax_t>(kSize));
}

// The marked source, opened through the recording file system (mapped or only read), and a cache
// whose segment is all of it.
struct MarkedSegment {
  explicit MarkedSegment(bool mappable)
      : files(&test::DiskFiles(), &releases, mappable), source(files) {
    WriteMarkedSource(dir.File("source"));
    source.OpenRead(dir.File("source"));
    cache.Select(&source, false, 0, kSize);
  }
  test::TempDir dir;
  Releases releases;
  RecordingFileSystem files;
  FileStream source;
  SegmentCache cache;
};

TEST(SegmentCacheTest, AMappedSourceIsReleasedBehindTheCopiesAndStillReadsTheSame) {
  MarkedSegment segment(true);
  SegmentCache& cache = segment.cache;
  Releases& releases = segment.releases;
  // A copy from every 64 KiB of the source, front to back, then the markers read again.
  char buffer[16];
  for (int64_t at = 0; at < kSize; at += 65536) cache.CopyOut(reinterpret_cast<uint8_t*>(buffer), at, 16);
  for (int64_t mib = 0; mib < kSize >> 20; ++mib) {
    cache.CopyOut(reinterpret_cast<uint8_t*>(buffer), mib << 20, 16);
    std::string expected = Marker(mib);
    ASSERT_EQ(std::string(buffer, expected.size()), expected) << "at MiB " << mib;
  }

  ASSERT_GT(releases.calls, 0) << "the source was never released";
  // All 4096 chunks were touched; at most the budget's worth may be left mapped.
  int64_t budgetChunks = (int64_t{64} << 20) >> 16;
  EXPECT_GE(static_cast<int64_t>(releases.chunks.size()), (kSize >> 16) - budgetChunks);
  // The front of the source, long passed, went first.
  EXPECT_TRUE(releases.chunks.count(0));
}

// A source that cannot be mapped is read in blocks; copies spread over a segment much larger than
// the budget keep only the blocks they used lately, so that the front of the source, long passed,
// is read again when a copy comes back to it, and every byte still reads the same.
TEST(SegmentCacheTest, BlocksReadFromAnUnmappedSourceStayWithinTheBudget) {
  MarkedSegment segment(false);
  SegmentCache& cache = segment.cache;
  Releases& releases = segment.releases;
  char buffer[16];
  // One short copy from each 256 KiB block: all 1,024 blocks are read once.
  for (int64_t at = 0; at < kSize; at += 256 << 10) cache.CopyOut(reinterpret_cast<uint8_t*>(buffer), at, 16);
  const int readsAfterFirstPass = releases.reads;
  EXPECT_GE(readsAfterFirstPass, kSize >> 18);
  for (int64_t mib = 0; mib < 16; ++mib) {
    cache.CopyOut(reinterpret_cast<uint8_t*>(buffer), mib << 20, 16);
    std::string expected = Marker(mib);
    ASSERT_EQ(std::string(buffer, expected.size()), expected) << "at MiB " << mib;
  }
  EXPECT_EQ(releases.reads - readsAfterFirstPass, 16) << "the blocks of the first 16 MiB were still held";
  EXPECT_EQ(releases.calls, 0);
}

// Long copies that go forward through a mapped source, each starting where the one before ended,
// are read straight to their place: the pages are never mapped in, so nothing is left to release,
// and every byte reads the same.
TEST(SegmentCacheTest, LongCopiesFromAMappedSourceAreReadNotMappedIn) {
  MarkedSegment segment(true);
  SegmentCache& cache = segment.cache;
  Releases& releases = segment.releases;
  // A short copy first, so that the first long copy starts in a chunk already mapped in.
  uint8_t head[16];
  cache.CopyOut(head, 0, 16);
  constexpr int64_t kCopy = (int64_t{1} << 20) + 4096;
  std::vector<uint8_t> copy(static_cast<size_t>(kCopy));
  const int readsBefore = releases.reads;
  int copies = 0;
  for (int64_t at = 16; at + kCopy <= kSize; at += kCopy, ++copies) {
    cache.CopyOut(copy.data(), at, kCopy);
    // The marker of the MiB that starts inside this copy.
    int64_t mib = ((at - 1) >> 20) + 1;
    std::string expected = Marker(mib);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(copy.data() + ((mib << 20) - at)), expected.size()), expected)
        << "at " << at;
  }
  EXPECT_GE(releases.reads - readsBefore, copies);
  EXPECT_EQ(releases.calls, 0) << "the long copies were mapped in";
}

}  // namespace
}  // namespace twk
