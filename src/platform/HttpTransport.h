#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace twk {

// Receives the body of one HTTP response, on the thread that called HttpTransport::Get.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Called once, before any body byte, when a response with status 200 or 206 has arrived:
  // firstByte is where the body starts in the whole file (the start of the Content-Range for
  // 206, 0 for 200), totalSize the whole file's size, or -1 when the server does not say. Return
  // false to end the transfer.
  virtual bool OnResponse(int status, int64_t firstByte, int64_t totalSize) = 0;
  // The next bytes of the body. Return false to end the transfer.
  virtual bool OnBody(const void* data, size_t size) = 0;
};

enum class HttpOutcome {
  Complete,        // the whole body arrived and the sink took it
  Stopped,         // stopped() became true
  SinkRefused,     // the sink returned false
  ServerStatus,    // the server answered with a status other than 200 or 206; no body was passed on
  ConnectionLost,  // no connection, a dropped or stalled one, a body shorter than announced
  Refused,         // can never work as asked: a certificate that does not verify, a malformed or
                   // unsupported address, too many redirects
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::ConnectionLost;
  int status = 0;     // the last HTTP status seen, 0 when none arrived
  std::string error;  // what went wrong, for the log; empty when complete
};

// One HTTP(S) GET at a time per call, from any thread; an implementation is shared by all of them.
//
// Only http:// and https:// are fetched, and redirects are followed only to them (from https://
// only to https://). Certificates are verified against the system's trust store, or against the
// bundle that the environment variable CURL_CA_BUNDLE names. A connection that delivers nothing
// for a long while counts as lost. The transfer asks stopped() at least ten times a second, also
// while nothing arrives; it is called on the calling thread.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Fetches url from byte fromByte on (a Range request when it is above 0; a server may still
  // answer with the whole file, which OnResponse then says).
  HttpResult Get(const std::string& url, int64_t fromByte, HttpBodySink& sink, const std::function<bool()>& stopped) {
    return GetRange(url, fromByte, -1, sink, stopped);
  }
  // The same, and asks only for the bytes up to lastByte (inclusive) when it is not negative, so
  // that the server sends no more than the range.
  virtual HttpResult GetRange(const std::string& url, int64_t fromByte, int64_t lastByte, HttpBodySink& sink,
                              const std::function<bool()>& stopped) = 0;
};

// Makes the system's HTTP transport the default platform's `http`, once for the process. Programs
// that fetch from the web call it at start, before other threads run; the others never load the
// transport's libraries (they weigh more than the rest of a small tool's start).
void UseSystemHttpTransport();

}  // namespace twk
