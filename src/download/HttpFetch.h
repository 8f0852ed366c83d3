#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "io/Sha256.h"

namespace twk {

class HttpTransport;
struct DownloadFailure;

// How often a web download is resumed after a dropped connection or a server error. The count of
// failures in a row starts again whenever a try brought new bytes, so a server that cuts every
// connection after part of a file still delivers it; the pause doubles with each failure in a row
// up to longestPause.
struct RetryPolicy {
  int retriesInARow = 5;
  int retriesInAll = 100;
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{16000};
  // A download, retries and pauses included, that takes longer than timeAllowed and one second
  // for every slowestBytesPerSecond bytes of its file fails as timed out: a server that sends a
  // byte now and then cannot hold the player for as long as it likes.
  std::chrono::milliseconds timeAllowed{60000};
  int64_t slowestBytesPerSecond = 4096;
};

// What a web download reports on the worker thread.
struct HttpFetchCallbacks {
  // Bytes of the file at its destination so far, and its whole size (0 when the server does not say).
  std::function<void(int64_t done, int64_t total)> progress;
  // Waits for the pause before the next try; returns false when the work was stopped meanwhile.
  std::function<bool(std::chrono::milliseconds)> pause;
};

// Fetches url into destination (created or overwritten; its folder must exist) through transport,
// in large blocks, resuming with Range requests as policy allows, until stopped() says otherwise. Returns the download result
// (done, failed or cancelled); a file that is not complete is removed. When expectedSize is not
// negative, a file of any other size fails (nothing beyond it is written). When digest is not
// null, it receives the SHA-256 of the complete file, computed as the bytes arrive. When maxSize
// is not negative, a larger file fails. Logs each retry and the reason of a failure; when failure
// is not null, it receives that reason when the result is failed or unsupported.
int32_t FetchOverHttp(HttpTransport* transport, const std::string& url, const std::string& destination,
                      int64_t expectedSize, const RetryPolicy& policy, const std::function<bool()>& stopped,
                      const HttpFetchCallbacks& callbacks, Sha256Digest* digest = nullptr, int64_t maxSize = -1,
                      DownloadFailure* failure = nullptr);

// Whether address is a web address (http:// or https://, in any case).
bool IsWebAddress(const std::string& address);

}  // namespace twk
