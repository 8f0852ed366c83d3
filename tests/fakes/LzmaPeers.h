#pragma once

#include <string>

namespace twk::test {

// LZMA streams made by the real tools, for reading with our decoder.
enum class LzmaPeer {
  Xz,    // xz --format=lzma: size not stored, end marker
  Lzmp,  // the LZMA SDK's lzmp on a named file: size stored, no end marker
};

// Compresses bytes with the peer (through a file in folder) and returns the stream.
std::string CompressWithPeer(LzmaPeer peer, const std::string& bytes, const std::string& folder);

// One archive entry: name length byte, name, 40-bit little-endian data size, data.
std::string ArchiveEntryBytes(const std::string& name, const std::string& data);

// Bytes that compress to a mix of matches and literals, the same for the same seed.
std::string SampleBytes(size_t size, unsigned seed);

}  // namespace twk::test
