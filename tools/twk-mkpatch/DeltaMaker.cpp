/*
 * Produces a VCDIFF delta by giving VcdiffEncoder the bytes of both files and collecting its
 * output in a buffer that goes to disk in large blocks. Concurrent calls share one atomic count of
 * spare helper threads: a call takes what it can use, encodes with those plus its own thread, and
 * returns them when it ends.
 */
#include "twk-mkpatch/DeltaMaker.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

// A file's bytes for the encoder: mapped where the file system can, else read into memory.
class MappedFile {
 public:
  MappedFile(FileSystem& files, const std::string& path) {
    file_ = files.OpenFile(path, FileOpenMode{});
    if (!file_) throw Exception("Failed to open file: " + ShownPath(path));
    const int64_t size = file_->Size();
    if (size < 0) throw Exception("Cannot read the size of " + ShownPath(path));
    size_ = static_cast<uint64_t>(size);
    // An empty file keeps a null pointer and size 0.
    if (size_ == 0) return;
    mapping_ = file_->MapReadOnly();
    // A mapping of another size than the file reported is dropped for the reading loop, which
    // needs exactly size_ bytes and throws when the file ends early.
    if (mapping_ && mapping_->Size() == size) {
      bytes_ = mapping_->Bytes();
      return;
    }
    mapping_.reset();
    copy_.resize(size_);
    for (uint64_t done = 0; done < size_;) {
      const int64_t got = file_->Read(copy_.data() + done, static_cast<int64_t>(size_ - done));
      if (got <= 0) throw Exception("Failed to read data from file: " + ShownPath(path));
      done += static_cast<uint64_t>(got);
    }
    bytes_ = copy_.data();
  }

  const uint8_t* Bytes() const { return bytes_; }
  uint64_t Size() const { return size_; }

 private:
  std::unique_ptr<File> file_;
  std::unique_ptr<FileMapping> mapping_;
  std::vector<uint8_t> copy_;
  // Points into mapping_ or copy_, so it lives no longer than this object.
  const uint8_t* bytes_ = nullptr;
  uint64_t size_ = 0;
};

// The delta is written in blocks of this size or more.
constexpr size_t kWriteBlock = size_t{1} << 20;

}  // namespace

DeltaMaker::DeltaMaker(FileSystem& files, int64_t windowSize, unsigned jobs)
    : files_(files), spareHelpers_(jobs > 0 ? jobs - 1 : 0) {
  limits_.windowBytes = windowSize;
  VcdiffEncoder check(limits_);  // refuses a window the decoder would not take
}

VcdiffEncodeStats DeltaMaker::MakeDelta(const std::string& oldFile, const std::string& newFile,
                                        const std::string& delta) const {
  // Both inputs are opened before the output is created, so an unreadable input leaves an existing
  // delta untouched.
  const MappedFile source(files_, oldFile);
  const MappedFile target(files_, newFile);
  FileOpenMode mode;
  mode.access = FileAccess::Write;
  mode.sharing = FileSharing::None;
  mode.creation = FileCreation::CreateAlways;
  std::unique_ptr<File> out = files_.OpenFile(delta, mode);
  if (!out) throw Exception("Failed to create file: " + ShownPath(delta));
  std::vector<uint8_t> pending;
  auto flush = [&] {
    if (!pending.empty() && out->Write(pending.data(), static_cast<int64_t>(pending.size())) !=
                                static_cast<int64_t>(pending.size())) {
      throw Exception("Failed to write data to file: " + ShownPath(delta));
    }
    pending.clear();
  };
  // Helpers for the windows after the first, as many as are spare now; given back at the end.
  const uint64_t windows = (target.Size() + static_cast<uint64_t>(limits_.windowBytes) - 1) /
                           static_cast<uint64_t>(limits_.windowBytes);
  const size_t wanted = windows > 1 ? static_cast<size_t>(windows - 1) : 0;
  size_t helpers = spareHelpers_.load();
  // A failed exchange reloads helpers, so the amount is worked out anew. With 7 spare and 5
  // windows, 4 are wanted and 3 stay in the pool.
  while (!spareHelpers_.compare_exchange_weak(helpers, helpers - std::min(helpers, wanted))) {
  }
  // After the exchange helpers holds the pool's former count, 7 in that example; this makes it the
  // 4 taken.
  helpers = std::min(helpers, wanted);
  // A destructor, so that the helpers return to the pool even when encoding or writing throws.
  struct GiveBack {
    std::atomic<size_t>& pool;
    size_t count;
    ~GiveBack() { pool += count; }
  } giveBack{spareHelpers_, helpers};
  VcdiffEncoderLimits limits = limits_;
  limits.threads = helpers + 1;
  const VcdiffEncoder encoder(limits);
  VcdiffEncodeStats stats =
      encoder.Encode(source.Bytes(), source.Size(), target.Bytes(), target.Size(), [&](const uint8_t* bytes, size_t n) {
        pending.insert(pending.end(), bytes, bytes + n);
        if (pending.size() >= kWriteBlock) flush();
      });
  // Writes the remainder smaller than kWriteBlock.
  flush();
  return stats;
}

}  // namespace twk::mkpatch
