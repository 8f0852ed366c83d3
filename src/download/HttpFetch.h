#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Sha256.h"

namespace twk {

class FileSystem;
class HttpTransport;
struct DownloadFailure;

// How often a web download is resumed after a dropped connection or a server error. The count of
// failures in a row starts again whenever a try brought new bytes, so a server that cuts every
// connection after part of a file still delivers it; the pause doubles with each failure in a row
// up to longestPause. Each pause is drawn at random from its upper half, so that the clients an
// outage interrupted together do not all come back at the same moments.
struct RetryPolicy {
  int retriesInARow = 5;
  int retriesInAll = 100;
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{16000};
  // A number in [0, 1) for each pause; empty: drawn from a generator seeded by the system.
  std::function<double()> random;
  // A download, retries and pauses included, that takes longer than timeAllowed and one second
  // for every slowestBytesPerSecond bytes of its file fails as timed out: a server that sends a
  // byte now and then cannot hold the player for as long as it likes.
  std::chrono::milliseconds timeAllowed{60000};
  int64_t slowestBytesPerSecond = 4096;
};

// The pause before retry failuresInARow (from 1) of policy, with random the draw in [0, 1).
std::chrono::milliseconds RetryPause(const RetryPolicy& policy, int failuresInARow, double random);
// The same, drawn from policy.random or, when it names none, from a generator of this thread
// seeded by the system and the moment, so that processes started together draw apart.
std::chrono::milliseconds NextRetryPause(const RetryPolicy& policy, int failuresInARow);

// A try that failed in a way worth trying again (a timeout, a lost connection, a server error),
// and the pause before the next one.
struct RetryNotice {
  int attempt = 0;   // the number of the coming try among the tries in a row, from 2
  int attempts = 0;  // the most tries in a row the policy allows
  std::chrono::milliseconds pause{0};
  std::string reason;  // why the try failed, in English ("the server answered with an error (HTTP status 503)")
};

// What a web download reports on the worker thread.
struct HttpFetchCallbacks {
  // Bytes of the file at its destination so far, and its whole size (0 when the server does not say).
  std::function<void(int64_t done, int64_t total)> progress;
  // Waits for notice.pause before the next try; returns false when the work was stopped meanwhile.
  std::function<bool(const RetryNotice& notice)> pause;
};

// What the file to fetch must be, and what may be kept of it.
struct HttpFetchOptions {
  // Not negative: a file of any other size fails (nothing beyond it is written).
  int64_t expectedSize = -1;
  // Not negative: a larger file fails.
  int64_t maxSize = -1;
  // The SHA-256 the file must have, when known. The caller checks the result; the fetch only
  // fetches a file once more from its start when bytes kept from an earlier try do not give it.
  std::optional<Sha256Digest> expectedSha256;
  // A transfer that does not finish keeps what arrived, with the server's validator, beside the
  // destination (DownloadState), and a later fetch of the same address into the same destination
  // goes on from it: its bytes are hashed again and must match the digest kept with them, and the
  // rest is asked for with a Range request that names the validator, so that a server whose copy
  // changed sends the whole file instead. Only for files checked against a stated SHA-256.
  bool resumeAcrossRuns = false;
  // A destination that a fetch with this option filled before, from the same address, and that
  // still holds those bytes, is kept when the server says that its copy has not changed since
  // (If-None-Match, If-Modified-Since); the state that allows it stays beside the destination.
  bool revalidate = false;
};

// Fetches url into destination (replaced once the file is complete; its folder must exist, and
// every file is written through files) through transport, in large blocks, asking for a
// compressed transfer and resuming with Range requests as policy allows, until stopped() says
// otherwise. The bytes arrive in
// PartialPathOf(destination), renamed to destination when complete. Returns the download result
// (done, failed or cancelled); when it is not done nothing is left at the destination, and
// nothing beside it unless options.resumeAcrossRuns keeps the bytes that arrived. When digest is
// not null, it receives the SHA-256 of the complete file, computed as the bytes arrive. Logs each
// retry and the reason of a failure; when failure is not null, it receives that reason when the
// result is failed or unsupported.
int32_t FetchOverHttp(FileSystem& files, HttpTransport* transport, const std::string& url,
                      const std::string& destination, const HttpFetchOptions& options, const RetryPolicy& policy,
                      const std::function<bool()>& stopped, const HttpFetchCallbacks& callbacks,
                      Sha256Digest* digest = nullptr, DownloadFailure* failure = nullptr);

// Whether address is a web address (http:// or https://, in any case).
bool IsWebAddress(const std::string& address);

}  // namespace twk
