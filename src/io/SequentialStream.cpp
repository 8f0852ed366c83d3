#include "io/SequentialStream.h"

#include <algorithm>
#include <limits>

#include "base/Exception.h"
#include "io/FileStream.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

// FileStream counts in 32 bits.
constexpr uint64_t kMaxPiece = std::numeric_limits<int32_t>::max();

}  // namespace

FileStreamSource::FileStreamSource(FileStream& stream)
    : stream_(stream), size_(stream.GetLength() - stream.GetPosition()), name_(stream.GetName()) {}

uint64_t FileStreamSource::Read(uint8_t* destination, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    int32_t n = stream_.Read(destination + done, static_cast<int32_t>(std::min(count - done, kMaxPiece)));
    // Only the end of the stream stops the loop early, since a failed read throws.
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  return done;
}

void FileStreamSink::Append(const uint8_t* bytes, uint64_t count) {
  while (count > 0) {
    int32_t n = stream_.Write(bytes, static_cast<int32_t>(std::min(count, kMaxPiece)));
    if (n <= 0) throw Exception("Failed to write data to file. " + ShownPath(stream_.GetName()));
    bytes += n;
    count -= static_cast<uint64_t>(n);
  }
}

}  // namespace twk
