/*
 * Runs a real nginx and a fault-making TCP relay on loopback, for tests that need a live web
 * server. The WebServer constructor makes certificates, picks two ports, writes a configuration
 * and starts nginx, trying other ports when it does not come up; its byte counts are read back
 * from nginx's access log. FlakyProxy listens on a port of its own and gives a worker thread the
 * accept loop, which answers 503 or relays to the upstream port. That thread and its owner share
 * the listener, set before the thread starts, and atomic flags and counters.
 */
#include "fakes/WebServer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fakes/HostShell.h"
#include "fakes/TempDir.h"
#include "platform/HttpTransport.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace twk::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { ::closesocket(s); }
constexpr int kSendFlags = 0;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { ::close(s); }
// Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and end the test
// process; with it, send just returns an error.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

Socket OpenSocket() {
#ifdef _WIN32
  // Winsock must be started before the first socket. The static runs this once and keeps the
  // result, so after a failed start every call returns kNoSocket.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return kNoSocket;
  // The handle is not inherited (SOCK_CLOEXEC does the same below): a child process holding a copy
  // would keep the port or connection open after it is closed here.
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

Socket ConnectTo(int port) {
  const Socket s = OpenSocket();
  if (s == kNoSocket) return kNoSocket;
  sockaddr_in address = Loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseSocket(s);
    return kNoSocket;
  }
  return s;
}

bool Accepts(int port) {
  const Socket s = ConnectTo(port);
  if (s == kNoSocket) return false;
  CloseSocket(s);
  return true;
}

// send may take fewer bytes than offered, so the loop moves on by what was taken. Pieces of at
// most 1 MiB keep the length within an int. On false, part of the data may already have gone out.
bool SendAll(Socket s, const char* data, size_t size) {
  while (size > 0) {
    const auto n = ::send(s, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), kSendFlags);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Returns the bytes read, 0 once the peer has closed its side, or a negative number on an error.
long Receive(Socket s, char* data, size_t size) { return static_cast<long>(::recv(s, data, static_cast<int>(size), 0)); }

// Which of the sockets can be read within milliseconds; all false on a time-out.
std::vector<bool> Readable(const std::vector<Socket>& sockets, int milliseconds) {
  fd_set set;
  FD_ZERO(&set);
  Socket highest = 0;
  for (Socket s : sockets) {
    FD_SET(s, &set);
    highest = std::max(highest, s);
  }
  // Splits the wait into seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  std::vector<bool> ready(sockets.size(), false);
  // POSIX select wants the highest descriptor plus one, so 10 for sockets 5 and 9. An error is
  // reported like a time-out, with nothing ready.
  if (::select(static_cast<int>(highest + 1), &set, nullptr, nullptr, &timeout) <= 0) return ready;
  // Results keep the order of the sockets passed in; Relay relies on that to tell client from
  // upstream.
  for (size_t i = 0; i < sockets.size(); ++i) ready[i] = FD_ISSET(sockets[i], &set) != 0;
  return ready;
}

// How long nginx may take to listen, and to end when told to.
constexpr auto kServerStart = std::chrono::seconds(20);
constexpr auto kServerEnd = std::chrono::seconds(20);

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The probe
// socket is closed before returning, so another process can take the port before the caller uses
// it.
int FreeLoopbackPort() {
  const Socket s = OpenSocket();
  if (s == kNoSocket) throw std::runtime_error("socket failed");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(s);
    throw std::runtime_error("no free port");
  }
  CloseSocket(s);
  return ntohs(address.sin_port);
}

TestCertificates::TestCertificates(const std::string& folder)
    : caFile(folder + "/ca.pem"), certificateFile(folder + "/server.pem"), keyFile(folder + "/server.key") {
  const std::string q = "'" + HostPath(folder) + "'";
  // The certificate names both the address and localhost, so it matches whichever of the two a
  // client connects to.
  WriteFileBytes(folder + "/server.ext",
                 "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                 "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  const std::string quiet = " >/dev/null 2>&1";
  // With "set -e" the first openssl command that fails ends the script with a non-zero status.
  // That status is the only sign of failure, as the output is thrown away. The authority comes
  // first because its key signs the server's request.
  WriteFileBytes(folder + "/certificates.sh",
                 "set -e\n"
                 "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Twk Test CA'"
                 " -keyout " + q + "/ca.key -out " + q + "/ca.pem" + quiet + "\n"
                 "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost'"
                 " -keyout " + q + "/server.key -out " + q + "/server.csr" + quiet + "\n"
                 "openssl x509 -req -days 2 -in " + q + "/server.csr -CA " + q + "/ca.pem -CAkey " + q + "/ca.key"
                 " -CAcreateserial -extfile " + q + "/server.ext -out " + q + "/server.pem" + quiet + "\n");
  if (RunHostScript(folder + "/certificates.sh") != 0) throw std::runtime_error("openssl could not make the test certificates");
}

WebServer::WebServer(const std::string& documentRoot, int64_t slowBytesPerSecond) {
  // The programs under test fetch through the system's transport, as the updater sets it up.
  UseSystemHttpTransport();
  folder_ = dir_.Path();
  certificates_ = std::make_unique<TestCertificates>(folder_);
  const std::string root = HostPath(documentRoot);
  const std::string f = HostPath(folder_);
  // pid_ stays negative until both ports have accepted a connection, which is what ends the loop
  // early. An attempt that drew the same port twice counts as one of the five.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    httpPort_ = FreeLoopbackPort();
    httpsPort_ = FreeLoopbackPort();
    if (httpsPort_ == httpPort_) continue;
    // These locations go into both server blocks, so every path works over HTTP and HTTPS alike.
    // They are built anew on each attempt because /to-http/ contains the HTTP port.
    const std::string files = "    root " + root + ";\n"
                              "    location /slow/ { alias " + root + "/; limit_rate " +
                              std::to_string(slowBytesPerSecond) + "; }\n"
                              "    location /moved/ { rewrite ^/moved/(.*)$ /$1 redirect; }\n"
                              "    location /here/ { absolute_redirect off; rewrite ^/here/(.*)$ /$1 redirect; }\n"
                              "    location /near/ { absolute_redirect off; return 302 ../../patch/patch_1.dat; }\n"
                              "    location /gzip/ { alias " + root + "/; gzip on; gzip_types *; gzip_min_length 1; }\n"
                              "    location /to-http/ { rewrite ^/to-http/(.*)$ http://127.0.0.1:" +
                              std::to_string(httpPort_) + "/$1 redirect; }\n";
    const std::string hostCertificates = HostPath(folder_);
    // With the daemon and master process off, nginx stays the single process that was started, so
    // ending that one ends the server. Its logs and temporary files all lie in the object's own
    // folder and go away with it.
    WriteFileBytes(folder_ + "/nginx.conf",
                   "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + f + "/nginx.pid;\n"
                   "error_log " + f + "/error.log warn;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  log_format sent '$request_uri $status $bytes_sent $body_bytes_sent';\n"
                   "  access_log " + f + "/access.log sent;\n  default_type application/octet-stream;\n  sendfile on;\n"
                   "  client_body_temp_path " + f + "/body;\n  proxy_temp_path " + f + "/proxy;\n"
                   "  fastcgi_temp_path " + f + "/fastcgi;\n  uwsgi_temp_path " + f + "/uwsgi;\n"
                   "  scgi_temp_path " + f + "/scgi;\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n" + files + "  }\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl;\n"
                   "    ssl_certificate " + hostCertificates + "/server.pem;\n"
                   "    ssl_certificate_key " + hostCertificates + "/server.key;\n" + files + "  }\n"
                   "}\n");
    const std::string conf = f + "/nginx.conf";
    const std::string errorLog = f + "/error.log";
#ifdef _WIN32
    // The machine's shell runs nginx until the folder holds "stop" (or is gone, or a quarter of
    // an hour has passed, so that nothing outlives a test that crashed), then writes "stopped".
    fs::remove(FsPath(folder_ + "/stop"));
    fs::remove(FsPath(folder_ + "/stopped"));
    // "kill -0" only asks whether nginx still runs. The final wait holds back "stopped" until
    // nginx has really ended.
    WriteFileBytes(folder_ + "/nginx.sh",
                   "exec >'" + f + "/nginx.out' 2>&1\n"
                   "nginx -p '" + f + "' -c '" + conf + "' -e '" + errorLog + "' &\n"
                   "pid=$!\nn=0\n"
                   "while kill -0 $pid 2>/dev/null && [ ! -e '" + f + "/stop' ] && [ -d '" + f + "' ] && [ $n -lt 9000 ]; do\n"
                   "  sleep 0.1; n=$((n + 1))\ndone\n"
                   "kill $pid 2>/dev/null; wait $pid\n"
                   ": >'" + f + "/stopped'\n");
    if (!StartHostScript(folder_ + "/nginx.sh")) throw std::runtime_error("cannot start the host's shell for nginx");
    const auto deadline = Clock::now() + kServerStart;
    while (Clock::now() < deadline) {
      if (fs::exists(FsPath(folder_ + "/stopped"))) break;  // it could not listen: try other ports
      if (Accepts(httpPort_) && Accepts(httpsPort_)) {
        // No process id is known here; 0 only marks the server as started.
        pid_ = 0;
        break;
      }
      Pause();
    }
    if (pid_ < 0) {
      // The next attempt reuses this folder, so a server that is still starting is told to end
      // first.
      WriteFileBytes(folder_ + "/stop", "");
      const auto end = Clock::now() + kServerEnd;
      while (!fs::exists(FsPath(folder_ + "/stopped")) && Clock::now() < end) Pause();
    }
#else
    // argv points into these strings, so args has to outlive the spawn call.
    std::vector<std::string> args = {"nginx", "-p", f, "-c", conf, "-e", errorLog};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start nginx (Debian package nginx-light)");
    }
    const auto deadline = Clock::now() + kServerStart;
    bool up = false;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // it could not listen: try other ports
      // Both ports must answer, since a test may use either as soon as the constructor returns.
      if (Accepts(httpPort_) && Accepts(httpsPort_)) {
        up = true;
        break;
      }
      Pause();
    }
    if (up) {
      pid_ = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
#endif
  }
  // Throwing here means ~WebServer does not run, so each attempt has to deal with its own process.
  // The members are still destroyed, and dir_ removes the folder.
  if (pid_ < 0) {
    const std::string log = fs::exists(FsPath(folder_ + "/error.log")) ? ReadFileBytes(folder_ + "/error.log") : "";
    throw std::runtime_error("nginx did not start: " + log);
  }
}

WebServer::~WebServer() {
#ifdef _WIN32
  // The folder goes away next: wait until nginx has let go of it.
  WriteFileBytes(folder_ + "/stop", "");
  const auto end = Clock::now() + kServerEnd;
  while (!fs::exists(FsPath(folder_ + "/stopped")) && Clock::now() < end) Pause();
#else
  // kill treats 0 and negative ids as groups of processes, so only a real id may reach it. Waiting
  // afterwards makes sure nginx is gone before dir_ removes the folder.
  if (pid_ > 0) {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    waitpid(static_cast<pid_t>(pid_), nullptr, 0);
  }
#endif
}

std::string WebServer::AccessLog() const {
  const std::string path = folder_ + "/access.log";
  return fs::exists(FsPath(path)) ? ReadFileBytes(path) : std::string();
}

int64_t WebServer::BytesSent(const std::string& uriPart) const { return SumOfLog(uriPart, false); }

// Reads the four fields of the "sent" log format line by line. For "/a.dat 200 1240 1000" and
// "/slow/a.dat 200 740 500", the part "/slow/" gives 740, or 500 for bodies; "/a.dat" occurs in
// both addresses and gives 1980 or 1500.
int64_t WebServer::SumOfLog(const std::string& uriPart, bool bodies) const {
  std::istringstream lines(AccessLog());
  std::string uri;
  int status = 0;
  int64_t bytes = 0;
  int64_t body = 0;
  int64_t sum = 0;
  while (lines >> uri >> status >> bytes >> body) {
    if (uri.find(uriPart) != std::string::npos) sum += bodies ? body : bytes;
  }
  return sum;
}

std::string WebServer::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
std::string WebServer::HttpsUrl() const { return "https://localhost:" + std::to_string(httpsPort_); }

int64_t WebServer::BodyBytesSent() const { return SumOfLog("", true); }

FlakyProxy::FlakyProxy(int upstreamPort, int64_t cutAfterBytes, int failFirst, Fault fault)
    : upstreamPort_(upstreamPort), cutAfterBytes_(cutAfterBytes), failFirst_(failFirst), fault_(fault) {
  const Socket listener = OpenSocket();
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener == kNoSocket || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener != kNoSocket) CloseSocket(listener);
    throw std::runtime_error("proxy cannot listen");
  }
  listener_ = static_cast<intptr_t>(listener);
  port_ = ntohs(address.sin_port);
  // Started last, because Serve reads listener_ as soon as it runs. The socket already listens, so
  // a client may connect before the thread's first accept.
  thread_ = std::thread(&FlakyProxy::Serve, this);
}

// The order matters: the flag lets Serve and Relay leave their loops, and the listener is closed
// only after the join, when the thread can no longer use it.
FlakyProxy::~FlakyProxy() {
  ending_ = true;
  thread_.join();
  CloseSocket(static_cast<Socket>(listener_));
}

std::string FlakyProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The proxy's waits end every kTurn to see whether it is ending.
constexpr int kTurnMilliseconds = 50;

void FlakyProxy::Serve() {
  const Socket listener = static_cast<Socket>(listener_);
  while (!ending_) {
    // A time-out leads back to the loop's test of ending_; a plain accept would block until some
    // client came.
    if (!Readable({listener}, kTurnMilliseconds)[0]) continue;
    const Socket client = ::accept(listener, nullptr, nullptr);
    if (client == kNoSocket) continue;
    // Counting starts at 1, so with failFirst_ 2 connections 1 and 2 get the 503 and the third is
    // relayed.
    const int number = ++connections_;
    if (number <= failFirst_) {
      char request[4096];
      // The request is read before answering because closing a socket with unread data can reset
      // the connection and lose the answer.
      if (Receive(client, request, sizeof request) < 0) {
        // The answer goes out all the same.
      }
      const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(client, answer.data(), answer.size());
    } else {
      Relay(static_cast<intptr_t>(client));
    }
    CloseSocket(client);
  }
}

// Copies bytes both ways until one side closes, a send fails, the limit cuts the connection or the
// proxy ends. Serve closes the client afterwards; only the upstream socket belongs to this method.
// If the upstream cannot be reached, the client sees its connection close without an answer.
void FlakyProxy::Relay(intptr_t clientSocket) {
  const Socket client = static_cast<Socket>(clientSocket);
  const Socket upstream = ConnectTo(upstreamPort_);
  if (upstream == kNoSocket) return;
  int64_t answered = 0;
  std::vector<char> buffer(64 * 1024);
  bool stalling = false;
  auto lastByte = Clock::now();
  while (!ending_) {
    // A stalled connection reads only the client, to see it go.
    const std::vector<bool> ready = stalling ? Readable({client}, kTurnMilliseconds)
                                             : Readable({client, upstream}, kTurnMilliseconds);
    // Only bytes of the answer renew lastByte, so ten seconds without any end the connection even
    // if the client keeps sending. A stalled connection is exempt.
    if (!stalling && Clock::now() - lastByte > std::chrono::seconds(10)) break;
    if (ready[0]) {
      const long n = Receive(client, buffer.data(), buffer.size());
      // While stalling, whatever the client sends is read and dropped; only its closing or an
      // error matters.
      if (n <= 0 || (!stalling && !SendAll(upstream, buffer.data(), static_cast<size_t>(n)))) break;
    }
    // stalling is tested first because ready has a single element then.
    if (!stalling && ready[1]) {
      size_t room = buffer.size();
      // The read is capped so that exactly cutAfterBytes_ bytes pass, headers included. With a
      // limit of 100000, after a full first read of 65536 at most 34464 more are taken. The cap
      // cannot reach 0, since the limit ends or stalls the relay first.
      if (cutAfterBytes_ > 0) room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), cutAfterBytes_ - answered));
      const long n = Receive(upstream, buffer.data(), room);
      if (n <= 0 || !SendAll(client, buffer.data(), static_cast<size_t>(n))) break;
      relayed_ += n;
      lastByte = Clock::now();
      answered += n;
      if (cutAfterBytes_ > 0 && answered >= cutAfterBytes_) {
        if (fault_ == Fault::Cut) break;
        // Upstream stays open but is no longer read, so the client waits on a live connection that
        // brings nothing.
        stalling = true;
        stalled_ = true;
      }
    }
  }
  CloseSocket(upstream);
}

}  // namespace twk::test
