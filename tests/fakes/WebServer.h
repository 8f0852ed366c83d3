#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "fakes/TempDir.h"

namespace twk::test {

// A test certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl program in folder.
struct TestCertificates {
  explicit TestCertificates(const std::string& folder);
  std::string caFile;           // the authority's certificate, the bundle a client trusts
  std::string certificateFile;  // the server's certificate
  std::string keyFile;          // the server's key
};

// A real nginx on free loopback ports, serving documentRoot, started from a configuration written
// into a folder of its own and stopped when the object goes away. Plain HTTP on one port, HTTPS
// with a certificate of a test authority on another. Below /slow/ the same files are served at
// slowBytesPerSecond; below /moved/ each is redirected to its own address (below /here/ with a
// Location that names only the path), below /to-http/ to its address on the plain HTTP port, and
// every address below /near/ to "../../patch/patch_1.dat" relative to itself; below /gzip/ the
// same files are sent compressed to a client that accepts gzip. Under Wine, nginx and openssl are
// the machine's own programs, started through its shell.
class WebServer {
 public:
  explicit WebServer(const std::string& documentRoot, int64_t slowBytesPerSecond = 64 * 1024);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int HttpPort() const { return httpPort_; }
  // "http://127.0.0.1:PORT" and "https://localhost:PORT", without a trailing slash.
  std::string HttpUrl() const;
  std::string HttpsUrl() const;
  // The bytes of every answer's body sent so far (nginx's $body_bytes_sent, summed over its
  // access log; a request is logged once it has been answered).
  int64_t BodyBytesSent() const;
  // The bundle that makes the HTTPS certificate verify (for CURL_CA_BUNDLE).
  std::string CaBundle() const { return certificates_->caFile; }
  // The bytes nginx has sent, headers and bodies ($bytes_sent), in the answers it has finished so
  // far to requests whose address contains uriPart.
  int64_t BytesSent(const std::string& uriPart = "") const;
  // The requests nginx has finished so far, one line each: address, status, bytes sent, bytes of
  // the body sent.
  std::string AccessLog() const;

 private:
  TempDir dir_;
  std::string folder_;
  // The sum over the access log's lines for addresses that contain uriPart: of the bodies' bytes,
  // or of all bytes sent.
  int64_t SumOfLog(const std::string& uriPart, bool bodies) const;

  std::unique_ptr<TestCertificates> certificates_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  long long pid_ = -1;  // of nginx, or on Windows of the machine's shell that runs it
};

// A loopback relay in front of a web server that spoils connections in the ways a network does:
// the first failFirst connections are answered with 503 and closed, and every relayed connection
// is cut after cutAfterBytes bytes of the answer (never when 0), or with Fault::Stall kept open
// from then on without a further byte. Serves one connection at a time.
class FlakyProxy {
 public:
  enum class Fault { Cut, Stall };
  FlakyProxy(int upstreamPort, int64_t cutAfterBytes, int failFirst = 0, Fault fault = Fault::Cut);
  ~FlakyProxy();
  FlakyProxy(const FlakyProxy&) = delete;
  FlakyProxy& operator=(const FlakyProxy&) = delete;

  std::string Url() const;
  int Connections() const { return connections_.load(); }
  // The bytes of answers passed on to clients so far.
  int64_t BytesRelayed() const { return relayed_.load(); }
  // True once a connection has stalled.
  bool Stalled() const { return stalled_.load(); }

 private:
  void Serve();
  void Relay(intptr_t client);

  int upstreamPort_;
  int64_t cutAfterBytes_;
  int failFirst_;
  Fault fault_;
  intptr_t listener_ = -1;
  int port_ = 0;
  std::atomic<bool> ending_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<int> connections_{0};
  std::atomic<int64_t> relayed_{0};
  std::thread thread_;
};

// A free TCP port on 127.0.0.1 at the time of the call.
int FreeLoopbackPort();

}  // namespace twk::test
