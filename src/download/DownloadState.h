#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Sha256.h"

namespace twk {

class FileSystem;

// What is kept beside a file fetched from the web so that a later run can go on from it: the bytes
// that arrived so far of an unfinished file (in PartialPathOf(destination)), or the copy a run
// fetched before, and what the server said of its copy. It lives in a small text file,
// StatePathOf(destination), in the destination's own folder.
//
// Nothing in it is trusted: a state is used only for the same address, only when the bytes it
// describes still hash to its digest, and a file made from it is checked like any other. The
// working folder may be writable by others, so the file is read within a small bound and every
// value is checked before it goes into a request.
struct DownloadState {
  std::string address;
  // The server's validators of the copy the bytes came from: a strong entity tag (with its
  // quotes) and the Last-Modified date; each empty when the server sent none that can be used.
  std::string entityTag;
  std::string lastModified;
  // The whole file's size as the server stated it; -1 when it did not.
  int64_t totalSize = -1;
  // The bytes held, counted from the file's start, and their SHA-256.
  int64_t bytes = 0;
  Sha256Digest sha256{};
  // The bytes are the whole file, at the destination itself.
  bool complete = false;
};

// Reads a state file; nothing when it is missing, larger than a state can be, or malformed.
std::optional<DownloadState> ReadDownloadState(FileSystem& files, const std::string& path);
// Replaces the state file (through a temporary file renamed over it, so that a stop leaves the old
// state or the new one). Not made durable: after a power cut the digest tells a state from bytes
// that did not reach the disk. False when it cannot be written or holds a value a state may not.
bool WriteDownloadState(FileSystem& files, const std::string& path, const DownloadState& state);

// Where the unfinished bytes of destination and its state are kept.
std::string PartialPathOf(const std::string& destination);
std::string StatePathOf(const std::string& destination);

// A strong entity tag as HTTP writes it: a quoted run of visible characters without a quote.
bool IsStrongEntityTag(std::string_view text);
// An HTTP date as a server writes it: visible ASCII characters and blanks, at most 64 of them.
bool IsHttpDateValue(std::string_view text);

}  // namespace twk
