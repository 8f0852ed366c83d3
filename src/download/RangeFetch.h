#pragma once

#include <cstdint>
#include <string>

namespace twk {

class CancelToken;

// Fetches the bytes [offset, offset + length) of the file at address (a web address, through the
// platform's HTTP transport with a Range request; or a local file, as HttpDownloader resolves
// addresses) into destination. What destination already holds is taken as the first bytes of the
// range (a fetch stopped by an earlier run goes on where it stopped; the caller checks the result
// by its content). Returns true when destination holds the whole range; otherwise false with the
// reason in *why (and destination holds what arrived). A cancel ends it at once with false and an
// empty reason. Dropped connections are resumed a few times.
bool FetchRange(const std::string& address, int64_t offset, int64_t length, const std::string& destination,
                const CancelToken* cancel, std::string* why);

}  // namespace twk
