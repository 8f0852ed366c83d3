#pragma once

#include <string>

namespace twk::test {

// LZMA streams made by the real tools, for reading with our decoder.
enum class LzmaPeer {
  Xz,    // xz --format=lzma: size not stored, end marker
  Lzmp,  // the LZMA SDK's lzmp on a named file: size stored, no end marker
};

// Compresses bytes with the peer (through a file in folder) and returns the stream. On Windows,
// where lzmp does not build, the LZMA SDK's own coder (lzma) stands for it: it writes the same
// layout.
std::string CompressWithPeer(LzmaPeer peer, const std::string& bytes, const std::string& folder);

// Decodes the stream in file with lzmp (or the SDK's coder) and returns the bytes.
std::string DecompressWithLzmp(const std::string& file, const std::string& folder);

// One archive entry: name length byte, name, 40-bit little-endian data size, data.
std::string ArchiveEntryBytes(const std::string& name, const std::string& data);

// Bytes that compress to a mix of matches and literals, the same for the same seed.
std::string SampleBytes(size_t size, unsigned seed);

}  // namespace twk::test
