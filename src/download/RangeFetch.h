#pragma once

#include <cstdint>
#include <string>

namespace twk {

class CancelToken;
class FileSystem;
class HttpTransport;

// Fetches the bytes [offset, offset + length) of the file at address (a web address, through
// transport with a Range request, which fails when there is none; or a local file, as
// HttpDownloader resolves addresses) into destination, written through files. A fetch stopped by
// an earlier run goes on where it stopped (the caller checks the result by its content): from a folder with what destination holds; from the
// web with the bytes that the state beside it (DownloadState, StatePathOf(destination)) records
// for this range of this address and that still hash to its digest, asking for the rest with
// If-Range, so that a server whose copy changed starts the range over. Returns true when
// destination holds the whole range; otherwise false with the reason in *why (and destination
// holds what arrived, recorded for a later run). A cancel ends it at once with false and an empty
// reason. Dropped connections are resumed a few times, after pauses drawn at random.
bool FetchRange(FileSystem& files, HttpTransport* transport, const std::string& address, int64_t offset,
                int64_t length, const std::string& destination, const CancelToken* cancel, std::string* why);

}  // namespace twk
