#pragma once

#include <cstdint>
#include <functional>

namespace twk::mkpatch {

// What one encode produced.
struct VcdiffEncodeStats {
  uint64_t deltaBytes = 0;  // everything written to the sink
};

struct VcdiffEncoderLimits {
  // Target bytes per window. The updater's decoder holds a window whole and refuses more than 64 MiB.
  int64_t windowBytes = int64_t{16} << 20;
  // The most source bytes one window's segment spans. A source up to this size is one segment for
  // every window (a copy may come from anywhere in it); a larger one is indexed a segment of this
  // size at a time, placed where the window lies in proportion. The index takes about two bytes per
  // segment byte and four per window byte besides the two inputs.
  int64_t segmentBytes = int64_t{1} << 30;
  // Windows encoded at once, each on a thread of its own (the calling thread is one); a window
  // holds its index and instructions, tens of MiB for a full one.
  size_t threads = 1;
};

// Encodes a target against a source as standard VCDIFF (RFC 3284): the default code table, no
// secondary compression, no application header and no window checksum (the updater checks each
// rebuilt file's SHA-256 instead); `xdelta3 -d` and the updater's decoder read it. The output is
// meant to be LZMA-compressed afterwards, so the encoder leaves to LZMA what it does better (short
// repeats inside the added bytes) and makes what it cannot see cheap and regular: copies from
// anywhere in the source found through a hash chain over the whole segment, the source
// displacements used last tried first at every position, and an optimal parse that prices every
// cover of a stretch by what LZMA makes of literals, opcodes and addresses, so that code that
// moved with small edits becomes runs of copies at the same displacement, written in the HERE mode
// as one repeated value. Sizes and positions are 64-bit. Deterministic: the same inputs give the
// same bytes, on any number of threads. It keeps no state between calls; a const encoder may be
// shared.
class VcdiffEncoder {
 public:
  using Sink = std::function<void(const uint8_t* bytes, size_t length)>;

  // Throws Exception for limits that cannot be met: a window or segment of less than one byte, a
  // window over 64 MiB, a segment over 2 GiB, no thread.
  explicit VcdiffEncoder(VcdiffEncoderLimits limits = {});

  // Writes the whole delta to sink, window by window, from the calling thread; sink may throw,
  // which stops the encode.
  VcdiffEncodeStats Encode(const uint8_t* source, uint64_t sourceSize, const uint8_t* target, uint64_t targetSize,
                           const Sink& sink) const;

 private:
  VcdiffEncoderLimits limits_;
};

}  // namespace twk::mkpatch
