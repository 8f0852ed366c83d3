#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace twk {

// What one GET asks for. The validators are sent as they stand: the caller makes sure that they
// are single header values (no line breaks or other control characters).
struct HttpRequest {
  std::string url;
  // Above 0: only the bytes from here on (a Range request).
  int64_t fromByte = 0;
  // Not negative: only the bytes up to this one, inclusive (a Range request also from byte 0), so
  // that the server sends no more than the range.
  int64_t lastByte = -1;
  // With a Range: the validator (an entity tag or an HTTP date) that the copy the first bytes came
  // from had; a server whose copy has another one sends the whole file instead (If-Range).
  std::string ifRange;
  // A server whose copy still has this entity tag, or has not changed since this HTTP date,
  // answers "not modified" without a body (If-None-Match, If-Modified-Since).
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  // The body may come compressed in a coding the transport undoes (never with a Range request:
  // the bytes of a range are those of the file itself).
  bool acceptCompression = false;

  bool Ranged() const { return fromByte > 0 || lastByte >= 0; }
};

// What arrived with a response of status 200 or 206.
struct HttpResponse {
  int status = 0;
  // Where the body starts in the whole file: the start of the Content-Range for 206, 0 for 200.
  int64_t firstByte = 0;
  // The whole file's size, or -1 when the server does not say (also when the body comes
  // compressed: what the server states then is the size of the compressed form).
  int64_t totalSize = -1;
  // The validators of the server's copy, as the server wrote them; empty when it sent none.
  std::string entityTag;
  std::string lastModified;
};

// Receives the body of one HTTP response, on the thread that called HttpTransport::Get.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // Called once, before any body byte, when a response with status 200 or 206 has arrived.
  // Return false to end the transfer.
  virtual bool OnResponse(const HttpResponse& response) = 0;
  // The next bytes of the body (undone from its compression). Return false to end the transfer.
  virtual bool OnBody(const void* data, size_t size) = 0;
};

enum class HttpOutcome {
  Complete,        // the whole body arrived and the sink took it
  NotModified,     // the server's copy still has the validator the request named (304); no body
  Stopped,         // stopped() became true
  SinkRefused,     // the sink returned false
  ServerStatus,    // the server answered with a status other than 200, 206 or 304; no body was passed on
  ConnectionLost,  // no connection, a dropped or stalled one, a body shorter than announced
  Refused,         // can never work as asked: a certificate that does not verify, a malformed or
                   // unsupported address, too many redirects
};

// What kept a transfer from completing, as far as the transport can tell, for the person who is
// told about it.
enum class HttpFailure {
  None,                   // complete, stopped, or a refusal of the sink or a status (see the outcome)
  BadAddress,             // a malformed or unsupported address, or too many redirects
  NameNotFound,           // the server's name (or the proxy's) does not resolve
  CannotConnect,          // the server refuses the connection or cannot be reached
  CertificateNotTrusted,  // the server's certificate does not verify against the trusted ones
  TimedOut,               // no connection within the time allowed, or a transfer that stalled
  ConnectionLost,         // the connection dropped, or ended before the announced length
  Other,
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::ConnectionLost;
  HttpFailure failure = HttpFailure::None;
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
  // Fetches what request asks for (a server may still answer a Range request with the whole file,
  // which OnResponse then says).
  virtual HttpResult Get(const HttpRequest& request, HttpBodySink& sink, const std::function<bool()>& stopped) = 0;
};

// Makes the system's HTTP transport the default platform's `http`, once for the process. Programs
// that fetch from the web call it at start, before other threads run; the others never load the
// transport's libraries (they weigh more than the rest of a small tool's start).
void UseSystemHttpTransport();

}  // namespace twk
