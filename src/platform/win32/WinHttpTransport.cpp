#include "platform/win32/WinHttpTransport.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/Text.h"
#include "platform/HttpContentRange.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

using Clock = std::chrono::steady_clock;

// A stop is noticed within this time even while nothing arrives.
constexpr auto kPoll = std::chrono::milliseconds(50);
// A connection that delivers nothing for this long counts as lost, so that a stalled server is
// retried instead of waited for without end. WinHTTP's own timeouts are the same, so that it lets
// go of such a connection too.
constexpr auto kStall = std::chrono::seconds(30);
// The same span as kStall, in the unit WinHTTP takes; the two must be changed together. Await also
// derives the seconds in its message from it.
constexpr int kStallMilliseconds = 30 * 1000;
constexpr int kMaxRedirects = 5;
// Both the size of an Exchange's buffer and the upper limit of one read; a read asked for more
// than this would run past the buffer.
constexpr DWORD kReadBytes = 256 * 1024;

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// Always yields a text that carries the number, even when no message is found for the code.
std::string WinHttpErrorText(DWORD code) {
  // WinHTTP's messages live in its own module, not in the system's table.
  wchar_t* buffer = nullptr;
  // The inserts are left unexpanded because no arguments are passed for them. With the allocate
  // flag the function makes the buffer itself, and it has to go back through LocalFree.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer),
                                   0, nullptr);
  std::string text = n > 0 ? Utf8Text(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a full stop and a line break, which would split the sentence they are
  // put into. "The operation timed out\r\n" with code 12002 becomes "The operation timed out
  // (WinHTTP error 12002)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "WinHTTP error " + std::to_string(code) : text + " (WinHTTP error " + std::to_string(code) + ")";
}

bool IsCertificateError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

HttpResult Failure(DWORD code, int status = 0) {
  HttpResult result;
  result.status = status;
  if (IsCertificateError(code)) {
    result.outcome = HttpOutcome::Refused;
    result.failure = HttpFailure::CertificateNotTrusted;
    result.error = "the server's certificate does not verify: " + WinHttpErrorText(code);
  } else if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
    // Some WinHTTP implementations (Wine's) report a certificate they refuse only as this; a
    // handshake that fails otherwise (no common protocol) does not get better by asking again
    // either.
    result.outcome = HttpOutcome::Refused;
    result.failure = HttpFailure::CertificateNotTrusted;
    result.error = "no secure connection: the server's certificate does not verify or its TLS settings do not fit (" +
                   WinHttpErrorText(code) + ")";
  } else if (code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME || code == ERROR_WINHTTP_INVALID_URL) {
    result.outcome = HttpOutcome::Refused;
    result.failure = HttpFailure::BadAddress;
    result.error = "unsupported or malformed address: " + WinHttpErrorText(code);
  } else {
    result.outcome = HttpOutcome::ConnectionLost;
    switch (code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        result.failure = HttpFailure::NameNotFound;
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        result.failure = HttpFailure::CannotConnect;
        break;
      case ERROR_WINHTTP_TIMEOUT:
        result.failure = HttpFailure::TimedOut;
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        result.failure = HttpFailure::ConnectionLost;
        break;
      default:
        result.failure = HttpFailure::Other;
    }
    result.error = WinHttpErrorText(code);
  }
  return result;
}

HttpResult Outcome(HttpOutcome outcome, std::string error, int status = 0) {
  HttpResult result;
  result.outcome = outcome;
  result.error = std::move(error);
  result.status = status;
  return result;
}

// The state of one request that WinHTTP's callbacks write to from its own threads. It is owned
// jointly by the call that made it and by the request handle, whose closing WinHTTP reports when
// no operation of it runs any longer: a stopped call returns at once, and a read that completes
// later still finds its buffer.
class Exchange {
 public:
  // The buffer gets its full size here and is not resized afterwards, so its address holds while
  // WinHTTP writes into it from another thread.
  Exchange() : buffer(kReadBytes) {}

  // Gives up one of the two shares; whichever owner comes last deletes the object, on its own
  // thread. The caller must not touch the exchange afterwards.
  void Release() {
    if (--owners_ == 0) delete this;
  }

  // Before an operation starts.
  void Arm() {
    // Clears the result of the previous operation. It has to come before the start and not after
    // it: the completion can arrive on another thread before the starting call has returned, and a
    // late reset would wipe it out.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = false;
    error_ = 0;
    bytes_ = 0;
  }

  // Called from WinHTTP's threads. The three fields change under one lock, so that a waiter that
  // sees done_ also sees the byte count and error that belong to it.
  void Complete(DWORD bytes, DWORD error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
      bytes_ = bytes;
      error_ = error;
    }
    changed_.notify_all();
  }

  enum class Waited { Done, Stopped, Stalled };

  // Waits for the operation armed last, asking stopped() every kPoll.
  Waited Wait(const std::function<bool()>& stopped) {
    // The deadline is counted anew for each operation, so a slow transfer may last far longer than
    // kStall as long as every single operation ends in time.
    const Clock::time_point deadline = Clock::now() + kStall;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (done_) return Waited::Done;
      // The lock is let go around stopped(), which is the caller's code and may take its time or
      // take locks of its own; Complete can go ahead meanwhile.
      lock.unlock();
      const bool stop = stopped();
      lock.lock();
      // A stop goes before the stall check, and the operation may still be running when this
      // returns. The handle's share in the exchange keeps the buffer alive for it.
      if (stop) return Waited::Stopped;
      if (Clock::now() >= deadline) return Waited::Stalled;
      changed_.wait_for(lock, kPoll);
    }
  }

  DWORD Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  DWORD Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  // What was wrong with the server's certificate, as WinHTTP reports it before failing the
  // request; 0 when nothing was.
  void NoteCertificateProblems(DWORD flags) { certificateProblems_ |= flags; }
  DWORD CertificateProblems() const { return certificateProblems_; }

  // Written by WinHTTP during a read; its content is valid from that read's completion until the
  // next read starts.
  std::vector<char> buffer;

 private:
  // Private, so that the object can neither live on the stack nor be deleted directly: Release is
  // the only way to end it.
  ~Exchange() = default;

  // Starts at two, one share for the Request and one for the WinHTTP handle. It is atomic because
  // the two may be released on different threads at once.
  std::atomic<int> owners_{2};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  DWORD bytes_ = 0;
  DWORD error_ = 0;
  std::atomic<DWORD> certificateProblems_{0};
};

// Runs on WinHTTP's threads, for every handle under the session. The context is the Exchange
// pointer that Request::Open stored in the handle.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  Exchange* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;  // the connection handles carry no exchange
  switch (status) {
    // The last report a handle makes. It drops the handle's share, and the exchange may be gone
    // when Release returns.
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      exchange->Release();
      break;
    // Sending and receiving the headers have no byte count; their completion alone lets Fetch go
    // on.
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->Complete(0, 0);
      break;
    // Here the count is in the DWORD that info points to, whereas for a finished read it is in
    // length. Zero available bytes mean the end of the body.
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      exchange->Complete(info != nullptr ? *static_cast<DWORD*>(info) : 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->Complete(length, 0);
      break;
    // Only noted and not completed: the request error that follows ends the wait, and Await then
    // uses the flags for a better message.
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) exchange->NoteCertificateProblems(*static_cast<DWORD*>(info));
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const DWORD error = info != nullptr ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : 0;
      // An error of 0 would look like success to Await, so a report without a code is given a
      // general one.
      exchange->Complete(0, error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR);
      break;
    }
    default:
      break;
  }
}

struct HandleCloser {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// One request with its exchange; closing it hands the exchange over to WinHTTP's closing report.
class Request {
 public:
  Request() = default;
  ~Request() { Close(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool Open(HINTERNET connection, const std::wstring& path, bool secure) {
    handle_ = ::WinHttpOpenRequest(connection, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    // Nothing has been allocated yet, and the last error is left in place for Fetch to report.
    if (handle_ == nullptr) return false;
    exchange_ = new Exchange();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange_);
    // From here on the handle owns its share of the exchange, which OnStatus releases when the
    // handle closes.
    if (!::WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      // Without the context, the closing report will not name the exchange.
      const DWORD error = ::GetLastError();
      ::WinHttpCloseHandle(handle_);
      handle_ = nullptr;
      // Both shares are given up here: the one of this object and the one that the closing report
      // would otherwise have dropped. The second call deletes the exchange.
      exchange_->Release();
      exchange_->Release();
      exchange_ = nullptr;
      ::SetLastError(error);
      return false;
    }
    return true;
  }

  void Close() {
    if (handle_ == nullptr) return;
    ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
    // Drops only this object's share. If the closing report is still to come, the exchange lives
    // on until then.
    exchange_->Release();
    exchange_ = nullptr;
  }

  HINTERNET handle() const { return handle_; }
  // Valid only between a successful Open and Close; outside that span there is no exchange to
  // refer to.
  Exchange& exchange() const { return *exchange_; }

 private:
  HINTERNET handle_ = nullptr;
  Exchange* exchange_ = nullptr;
};

std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info) {
  // Asks twice, first for the size and then for the value. For the value "1024" the first call
  // gives 10 bytes, terminator included, so 6 characters are allocated; the second gives 8 bytes
  // without the terminator, and the text is cut to 4 characters. An absent header fails with a
  // different error and yields nullopt.
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

// A Content-Length value; -1 when it is none.
int64_t ParseLength(const std::wstring& text) {
  // Eighteen digits at most keep the sum below the int64_t limit of about 9.2 * 10^18, so the loop
  // needs no overflow check. Signs, blanks and lists of values are turned down by the digit test.
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// An address that a redirect names, made absolute against the one it came from.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  // A colon ahead of the first slash marks a scheme, so the location is already absolute. In
  // "a/b:c" the slash comes first, and it is treated as relative.
  size_t colon = location.find(':');
  const size_t slash = location.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return location;
  const size_t schemeEnd = base.find("://");
  // A location that starts with two slashes names a host but no scheme; it takes over the scheme
  // and colon of the base.
  if (location.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + location;
  const size_t pathStart = base.find('/', schemeEnd + 3);
  const std::string origin = base.substr(0, pathStart);
  if (!location.empty() && location.front() == '/') return origin + location;
  // A relative location replaces what follows the last slash of the base path. With the base path
  // "/a/b?x=1" and the location "c", the query is cut to give "/a/b", the directory is "/a/", and
  // the result ends in "/a/c". The query goes first because it may contain slashes itself.
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

struct CertificateDeleter {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
// Closing with flag 0 does not force the store's memory free: certificates that are still held
// stay valid until their own release.
struct StoreCloser {
  void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
struct ChainDeleter {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using Store = std::unique_ptr<void, StoreCloser>;

// The certificates of a PEM bundle in a store of their own; empty when the file holds none.
Store LoadBundle(const std::string& path, std::string* problem) {
  std::ifstream in(std::filesystem::path(WidePath(path)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Tested after reading, which catches a file that could not be opened. An empty file passes here
  // and is reported further down as holding no certificate.
  if (!in) {
    *problem = "the certificate bundle " + path + " cannot be read";
    return nullptr;
  }
  // Kept in memory only; the certificates are not added to any store of the system.
  Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (!store) {
    *problem = "no certificate store: " + SystemErrorText(::GetLastError());
    return nullptr;
  }
  const std::string pem = text.str();
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::string end = "-----END CERTIFICATE-----";
  int loaded = 0;
  // Takes one block at a time, from a BEGIN line through its END line. Text between blocks is
  // passed over, a block that does not decode is skipped, and a BEGIN without an END finishes the
  // search.
  for (size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + begin.size())) {
    const size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD size = 0;
    // The first call only measures the decoded size, the second fills the buffer.
    if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                               &size, nullptr, nullptr) &&
        ::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                           CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      // A certificate that occurs twice in the bundle is kept once but counted twice, which does
      // no harm as only zero matters below.
      ++loaded;
    }
  }
  if (loaded == 0) {
    *problem = "the certificate bundle " + path + " holds no certificate";
    return nullptr;
  }
  return store;
}

// With a bundle in force, WinHTTP is told to accept an authority it does not know, and the
// server's chain is checked here instead: it must lead to a certificate of the bundle, be valid
// now and for a server, and name the host. Every other check of WinHTTP stays in force.
std::string VerifyAgainstBundle(HINTERNET request, const std::wstring& host, const std::string& bundlePath) {
  // Returns an empty string when the chain passes and otherwise the reason for the refusal. It can
  // run only once the response has been received, when the request has a server certificate to
  // show.
  const CERT_CONTEXT* received = nullptr;
  DWORD size = sizeof received;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &received, &size) || received == nullptr) {
    return "the server's certificate cannot be read: " + WinHttpErrorText(::GetLastError());
  }
  // The context handed out by the query belongs to the caller and has to be freed, hence the
  // owner.
  std::unique_ptr<const CERT_CONTEXT, CertificateDeleter> certificate(received);
  std::string problem;
  Store bundle = LoadBundle(bundlePath, &problem);
  if (!bundle) return problem;
  // The bundle and the intermediate certificates that the server sent.
  Store candidates(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  // The server's intermediates only help to build the chain. Being a candidate makes none of them
  // an accepted root; that is decided by the search in the bundle alone.
  if (!candidates || !::CertAddStoreToCollection(candidates.get(), bundle.get(), 0, 0) ||
      (certificate->hCertStore != nullptr &&
       !::CertAddStoreToCollection(candidates.get(), certificate->hCertStore, 0, 0))) {
    return "no certificate store: " + SystemErrorText(::GetLastError());
  }
  // A writable array, because the usage list takes pointers to non-const characters.
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // A null time asks for validity at this moment.
  if (!::CertGetCertificateChain(nullptr, certificate.get(), nullptr, candidates.get(), &parameters, 0, nullptr, &built)) {
    return "the server's certificate chain cannot be built: " + SystemErrorText(::GetLastError());
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter> chain(built);
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return "the server sent no certificate chain";
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  // The elements run from the server's certificate upwards, so the last is the top. With server,
  // intermediate and root, cElement is 3 and the root is at index 2.
  const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // Looks for this very certificate, not for one with the same name. The search goes through the
  // bundle and not through candidates, which also holds what the server sent.
  const CERT_CONTEXT* known =
      ::CertFindCertificateInStore(bundle.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
  if (known == nullptr) return "the server's certificate is not issued by an authority of " + bundlePath;
  ::CertFreeCertificateContext(known);
  // The root being unknown to the system is expected: it is the bundle's.
  const DWORD errors = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  // Any other bit still refuses the chain. An unknown root (0x20) that has also expired (0x1)
  // gives 0x21, of which 0x1 is left here.
  if (errors != 0) {
    std::ostringstream text;
    text << "the server's certificate chain does not verify (trust status 0x" << std::hex << errors << ")";
    return text.str();
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The policy check needs the unknown authority allowed as well, or it would refuse the bundle's
  // root that was accepted above. What it adds is the match of the certificate with the host name.
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value only says whether the check could be made; its verdict is in status.dwError.
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
    return "the server's certificate cannot be checked: " + SystemErrorText(::GetLastError());
  }
  if (status.dwError != 0) return "the server's certificate does not verify: " + SystemErrorText(status.dwError);
  return std::string();
}

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport() {
    // The asynchronous flag makes the operations return at once and report through OnStatus, which
    // is what allows a wait to be broken off.
    session_.reset(::WinHttpOpen(L"twk-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    // A constructor has no result to return, so the reason is kept in problem_ and every Get
    // answers Refused with it.
    if (!session_) {
      problem_ = "WinHTTP cannot be opened: " + WinHttpErrorText(::GetLastError());
      return;
    }
    // Set before any other handle exists, because connections and requests inherit the callback
    // when they are created. The notice of closing handles is part of the selection: without it no
    // exchange would lose its second share.
    if (::WinHttpSetStatusCallback(session_.get(), OnStatus,
                                   WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                       WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      problem_ = "WinHTTP's callback cannot be set: " + WinHttpErrorText(::GetLastError());
      session_.reset();
      return;
    }
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    // TLS 1.2 at least (1.0 and 1.1 are deprecated); systems that know no TLS 1.3 refuse the option
    // with it and are asked for TLS 1.2 alone.
    if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      ::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
  }

  HttpResult Get(const HttpRequest& request, HttpBodySink& sink, const std::function<bool()>& stopped) override {
    const std::string& url = request.url;
    if (!session_) return Outcome(HttpOutcome::Refused, problem_);
    // As for curl's own tool: the variable names the bundle to trust instead of the system's.
    const std::string bundle = EnvironmentVariable(L"CURL_CA_BUNDLE");
    const bool startedSecure = StartsWithIgnoringCase(url, "https://");
    std::string address = url;
    for (int redirects = 0;; ++redirects) {
      if (!StartsWithIgnoringCase(address, "http://") && !StartsWithIgnoringCase(address, "https://")) {
        return Outcome(HttpOutcome::Refused, "unsupported address " + address);
      }
      const bool secure = StartsWithIgnoringCase(address, "https://");
      if (startedSecure && !secure) {
        return Outcome(HttpOutcome::Refused, "a redirect from https to " + address + " is refused");
      }
      std::string next;
      HttpResult result = Fetch(address, secure, bundle, request, sink, stopped, &next);
      if (next.empty()) return result;
      if (redirects == kMaxRedirects) {
        return Outcome(HttpOutcome::Refused, "more than " + std::to_string(kMaxRedirects) + " redirects", result.status);
      }
      address = ResolveLocation(address, next);
    }
  }

 private:
  // One request. A redirect puts its location into next and returns with it unanswered.
  HttpResult Fetch(const std::string& address, bool secure, const std::string& bundle, const HttpRequest& asked,
                   HttpBodySink& sink, const std::function<bool()>& stopped, std::string* next) {
    const std::wstring wide = WideText(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) || parts.dwHostNameLength == 0) {
      return Outcome(HttpOutcome::Refused, "malformed address " + address);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    const size_t fragment = path.find(L'#');
    if (fragment != std::wstring::npos) path.resize(fragment);

    Handle connection(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return Failure(::GetLastError());
    Request request;
    if (!request.Open(connection.get(), path, secure)) return Failure(::GetLastError());
    HINTERNET h = request.handle();
    Exchange& exchange = request.exchange();

    // Redirects are followed by Get, which applies the rules for them; cookies are never kept.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!::WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
      return Failure(::GetLastError());
    }
    ::WinHttpSetTimeouts(h, kStallMilliseconds, kStallMilliseconds, kStallMilliseconds, kStallMilliseconds);
    if (secure && !bundle.empty()) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!::WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) return Failure(::GetLastError());
    }
    std::wstring headers;
    if (asked.Ranged()) {
      headers = L"Range: bytes=" + std::to_wstring(asked.fromByte) + L"-" +
                (asked.lastByte >= 0 ? std::to_wstring(asked.lastByte) : std::wstring()) + L"\r\n";
      if (!asked.ifRange.empty()) headers += L"If-Range: " + WideText(asked.ifRange) + L"\r\n";
    }
    if (!asked.ifNoneMatch.empty()) headers += L"If-None-Match: " + WideText(asked.ifNoneMatch) + L"\r\n";
    if (!asked.ifModifiedSince.empty()) headers += L"If-Modified-Since: " + WideText(asked.ifModifiedSince) + L"\r\n";
    // WinHTTP itself asks for the codings it can undo once it is told to undo them; a system that
    // cannot refuses the option, and the body then comes as it is.
    bool decompressing = false;
    if (asked.acceptCompression && !asked.Ranged()) {
      DWORD codings = WINHTTP_DECOMPRESSION_FLAG_ALL;
      decompressing = ::WinHttpSetOption(h, WINHTTP_OPTION_DECOMPRESSION, &codings, sizeof codings) != FALSE;
    }

    exchange.Arm();
    if (!::WinHttpSendRequest(h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
                              reinterpret_cast<DWORD_PTR>(&exchange))) {
      return Failure(::GetLastError());
    }
    if (HttpResult waited; !Await(exchange, stopped, &waited)) return waited;
    exchange.Arm();
    if (!::WinHttpReceiveResponse(h, nullptr)) return Failure(::GetLastError());
    if (HttpResult waited; !Await(exchange, stopped, &waited)) return waited;

    if (secure && !bundle.empty()) {
      const std::string problem = VerifyAgainstBundle(h, host, bundle);
      if (!problem.empty()) {
        HttpResult refused = Outcome(HttpOutcome::Refused, problem);
        refused.failure = HttpFailure::CertificateNotTrusted;
        return refused;
      }
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return Failure(::GetLastError());
    }
    const int code = static_cast<int>(status);
    if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) {
      const std::optional<std::wstring> location = QueryHeader(h, WINHTTP_QUERY_LOCATION);
      if (!location || location->empty()) return Outcome(HttpOutcome::ServerStatus, "HTTP status " + std::to_string(code) + " without a location", code);
      *next = Utf8Text(*location);
      return Outcome(HttpOutcome::ServerStatus, "redirected", code);
    }
    if (code == 304) return Outcome(HttpOutcome::NotModified, std::string(), code);
    if (code != 200 && code != 206) return Outcome(HttpOutcome::ServerStatus, "HTTP status " + std::to_string(code), code);

    const std::optional<std::wstring> coding = QueryHeader(h, WINHTTP_QUERY_CONTENT_ENCODING);
    const bool encoded = coding && !coding->empty() && !EqualsIgnoreAsciiCase(Utf8Text(*coding), "identity");
    // A coded body is undone only where it was asked for; the bytes of a coded range would not be
    // the file's.
    if (encoded && (code == 206 || !decompressing)) {
      return Outcome(HttpOutcome::ServerStatus,
                     "HTTP status " + std::to_string(code) + ": a compressed answer to a request that did not ask for one",
                     code);
    }
    // The length of a coded body is that of its compressed form.
    const std::optional<std::wstring> lengthText = encoded ? std::nullopt : QueryHeader(h, WINHTTP_QUERY_CONTENT_LENGTH);
    const int64_t length = lengthText ? ParseLength(*lengthText) : -1;
    HttpResponse response;
    response.status = code;
    response.totalSize = code == 200 ? length : -1;
    if (code == 206) {
      const std::optional<std::wstring> range = QueryHeader(h, WINHTTP_QUERY_CONTENT_RANGE);
      if (!range || !ParseContentRange(Utf8Text(*range), &response.firstByte, &response.totalSize)) {
        return Outcome(HttpOutcome::ServerStatus, "HTTP status 206 without a valid Content-Range", code);
      }
    }
    if (const std::optional<std::wstring> tag = QueryHeader(h, WINHTTP_QUERY_ETAG)) response.entityTag = Utf8Text(*tag);
    if (const std::optional<std::wstring> date = QueryHeader(h, WINHTTP_QUERY_LAST_MODIFIED)) {
      response.lastModified = Utf8Text(*date);
    }
    if (!sink.OnResponse(response)) {
      return Outcome(HttpOutcome::SinkRefused, "the received data could not be stored", code);
    }

    int64_t received = 0;
    for (;;) {
      if (stopped()) return Outcome(HttpOutcome::Stopped, "stopped", code);
      exchange.Arm();
      if (!::WinHttpQueryDataAvailable(h, nullptr)) return Failure(::GetLastError(), code);
      if (HttpResult waited; !Await(exchange, stopped, &waited)) {
        waited.status = code;
        return waited;
      }
      const DWORD available = exchange.Bytes();
      if (available == 0) break;
      exchange.Arm();
      if (!::WinHttpReadData(h, exchange.buffer.data(), std::min(available, kReadBytes), nullptr)) {
        return Failure(::GetLastError(), code);
      }
      if (HttpResult waited; !Await(exchange, stopped, &waited)) {
        waited.status = code;
        return waited;
      }
      const DWORD got = exchange.Bytes();
      if (got == 0) break;
      received += got;
      if (!sink.OnBody(exchange.buffer.data(), got)) {
        return Outcome(HttpOutcome::SinkRefused, "the received data could not be stored", code);
      }
    }
    if (length >= 0 && received < length) {
      return Outcome(HttpOutcome::ConnectionLost,
                     "the connection ended after " + std::to_string(received) + " of " + std::to_string(length) +
                         " bytes",
                     code);
    }
    return Outcome(HttpOutcome::Complete, std::string(), code);
  }

  // Waits for the operation started last; false with the result to return when it failed, was
  // stopped or stalled.
  static bool Await(Exchange& exchange, const std::function<bool()>& stopped, HttpResult* result) {
    // A stop or a stall leaves the operation running; the caller then returns, and the Request's
    // destructor closes the handle, which cancels it.
    switch (exchange.Wait(stopped)) {
      case Exchange::Waited::Stopped:
        *result = Outcome(HttpOutcome::Stopped, "stopped");
        return false;
      case Exchange::Waited::Stalled:
        *result = Outcome(HttpOutcome::ConnectionLost,
                          "nothing arrived for " + std::to_string(kStallMilliseconds / 1000) + " s");
        return false;
      case Exchange::Waited::Done:
        break;
    }
    if (const DWORD error = exchange.Error(); error != 0) {
      *result = Failure(error);
      // Noted certificate flags outweigh the error code: the result becomes Refused even where the
      // code alone would have counted as a lost connection.
      if (const DWORD problems = exchange.CertificateProblems(); problems != 0) {
        std::ostringstream text;
        text << "the server's certificate does not verify (WinHTTP's flags 0x" << std::hex << problems << ")";
        *result = Outcome(HttpOutcome::Refused, text.str());
      }
      return false;
    }
    return true;
  }

  // Null after a failed start, with the reason in problem_. Each Fetch opens its own connection
  // and request under this one session.
  Handle session_;
  std::string problem_;
};

}  // namespace

// Does not return null: a session that could not be opened shows only when Get is called, as
// Refused.
std::unique_ptr<HttpTransport> MakeWinHttpTransport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace twk
