#include "fakes/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "fakes/TempDir.h"

extern char** environ;

namespace twk::test {
namespace {

namespace fs = std::filesystem;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

TestCertificates::TestCertificates(const std::string& folder)
    : caFile(folder + "/ca.pem"), certificateFile(folder + "/server.pem"), keyFile(folder + "/server.key") {
  const std::string q = "'" + folder + "'";
  WriteFileBytes(folder + "/server.ext",
                 "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                 "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  const std::string quiet = " >/dev/null 2>&1";
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Twk Test CA'"
      " -keyout " + q + "/ca.key -out " + q + "/ca.pem" + quiet);
  Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost'"
      " -keyout " + q + "/server.key -out " + q + "/server.csr" + quiet);
  Run("openssl x509 -req -days 2 -in " + q + "/server.csr -CA " + q + "/ca.pem -CAkey " + q + "/ca.key"
      " -CAcreateserial -extfile " + q + "/server.ext -out " + q + "/server.pem" + quiet);
}

WebServer::WebServer(const std::string& documentRoot, int64_t slowBytesPerSecond) {
  folder_ = dir_.Path();
  certificates_ = std::make_unique<TestCertificates>(folder_);
  const std::string root = fs::absolute(documentRoot).string();
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    httpPort_ = FreeLoopbackPort();
    httpsPort_ = FreeLoopbackPort();
    if (httpsPort_ == httpPort_) continue;
    const std::string f = folder_;
    const std::string files = "    root " + root + ";\n"
                              "    location /slow/ { alias " + root + "/; limit_rate " +
                              std::to_string(slowBytesPerSecond) + "; }\n";
    WriteFileBytes(f + "/nginx.conf",
                   "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + f + "/nginx.pid;\n"
                   "error_log " + f + "/error.log warn;\n"
                   "events { worker_connections 64; }\n"
                   "http {\n"
                   "  access_log off;\n  default_type application/octet-stream;\n  sendfile on;\n"
                   "  client_body_temp_path " + f + "/body;\n  proxy_temp_path " + f + "/proxy;\n"
                   "  fastcgi_temp_path " + f + "/fastcgi;\n  uwsgi_temp_path " + f + "/uwsgi;\n"
                   "  scgi_temp_path " + f + "/scgi;\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n" + files + "  }\n"
                   "  server {\n    listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl;\n"
                   "    ssl_certificate " + certificates_->certificateFile + ";\n"
                   "    ssl_certificate_key " + certificates_->keyFile + ";\n" + files + "  }\n"
                   "}\n");
    const std::string conf = f + "/nginx.conf";
    const std::string errorLog = f + "/error.log";
    std::vector<std::string> args = {"nginx", "-p", f, "-c", conf, "-e", errorLog};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start nginx (Debian package nginx-light)");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // it could not listen: try other ports
      if (Accepts(httpPort_) && Accepts(httpsPort_)) {
        up = true;
        break;
      }
      usleep(20 * 1000);
    }
    if (up) {
      pid_ = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0) {
    const std::string log = fs::exists(folder_ + "/error.log") ? ReadFileBytes(folder_ + "/error.log") : "";
    throw std::runtime_error("nginx did not start: " + log);
  }
}

WebServer::~WebServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

std::string WebServer::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
std::string WebServer::HttpsUrl() const { return "https://localhost:" + std::to_string(httpsPort_); }

FlakyProxy::FlakyProxy(int upstreamPort, int64_t cutAfterBytes, int failFirst)
    : upstreamPort_(upstreamPort), cutAfterBytes_(cutAfterBytes), failFirst_(failFirst) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe(wake_) != 0) {
    throw std::runtime_error("proxy cannot listen");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&FlakyProxy::Serve, this);
}

FlakyProxy::~FlakyProxy() {
  const char byte = 1;
  if (write(wake_[1], &byte, 1) != 1) {
    // The thread then ends at its next connection; nothing else can be done here.
  }
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string FlakyProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FlakyProxy::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int number = ++connections_;
    if (number <= failFirst_) {
      char request[4096];
      if (recv(client, request, sizeof request, 0) < 0) {
        // The answer goes out all the same.
      }
      const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      SendAll(client, answer.data(), answer.size());
    } else {
      Relay(client);
    }
    close(client);
  }
}

void FlakyProxy::Relay(int client) {
  const int upstream = ConnectTo(upstreamPort_);
  if (upstream < 0) return;
  int64_t answered = 0;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, 10000) <= 0 || fds[2].revents != 0) break;
    if (fds[0].revents != 0) {
      const ssize_t n = recv(client, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !SendAll(upstream, buffer.data(), static_cast<size_t>(n))) break;
    }
    if (fds[1].revents != 0) {
      size_t room = buffer.size();
      if (cutAfterBytes_ > 0) room = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(room), cutAfterBytes_ - answered));
      const ssize_t n = recv(upstream, buffer.data(), room, 0);
      if (n <= 0 || !SendAll(client, buffer.data(), static_cast<size_t>(n))) break;
      answered += n;
      if (cutAfterBytes_ > 0 && answered >= cutAfterBytes_) break;
    }
  }
  close(upstream);
}

}  // namespace twk::test
