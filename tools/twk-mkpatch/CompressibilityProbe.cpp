#include "twk-mkpatch/CompressibilityProbe.h"

#include <lzma.h>

#include <memory>
#include <vector>

#include "base/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

// Four pieces of 64 KiB: enough for LZMA to find the repetitions that make a file compressible,
// little enough to cost a few milliseconds.
constexpr int64_t kPieces = 4;
constexpr int64_t kPiece = int64_t{64} << 10;
// One literal context bit and no position bits: about 2% smaller deltas of text than the defaults.
constexpr LzmaContextBits kDeltaBits = {1, 0, 0};

}  // namespace

SampledCompression SampleCompression(const std::string& path) {
  std::unique_ptr<File> file = GetPlatform().files->OpenFile(path, FileOpenMode{});
  if (!file) throw Exception("Failed to open file: " + ShownPath(path));
  const int64_t size = file->Size();
  if (size < 0) throw Exception("Cannot read the size of " + ShownPath(path));
  if (size == 0) return {};
  const bool whole = size <= kPieces * kPiece;
  std::vector<uint8_t> in(static_cast<size_t>(whole ? size : kPiece));
  std::vector<uint8_t> out(lzma_stream_buffer_bound(in.size()));
  // Raw LZMA2, without a container whose headers would count against a small file.
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 0)) throw Exception("LZMA has no preset 0");
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const LzmaContextBits tried[] = {LzmaContextBits{}, kDeltaBits};
  int64_t sampled = 0;
  int64_t compressed[2] = {0, 0};
  for (int64_t piece = 0; piece < (whole ? 1 : kPieces); ++piece) {
    const int64_t at = whole ? 0 : (size - kPiece) / (kPieces - 1) * piece;
    if (file->Seek(at, FileSeek::Begin) != at) throw Exception("Failed to read data from file: " + ShownPath(path));
    int64_t got = 0;
    while (got < static_cast<int64_t>(in.size())) {
      const int64_t n = file->Read(in.data() + got, static_cast<int64_t>(in.size()) - got);
      if (n <= 0) throw Exception("Failed to read data from file: " + ShownPath(path));
      got += n;
    }
    for (int t = 0; t < 2; ++t) {
      options.lc = tried[t].lc;
      options.lp = tried[t].lp;
      options.pb = tried[t].pb;
      size_t written = 0;
      if (lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &written, out.size()) !=
          LZMA_OK) {
        throw Exception("LZMA could not compress a sample of " + ShownPath(path));
      }
      compressed[t] += static_cast<int64_t>(written);
    }
    sampled += got;
  }
  const int best = compressed[1] < compressed[0] ? 1 : 0;
  return {static_cast<double>(compressed[best]) / static_cast<double>(sampled), tried[best]};
}

}  // namespace twk::mkpatch
