#include "platform/posix/CurlHttpTransport.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "base/Text.h"
#include "platform/HttpContentRange.h"
#include "platform/Platform.h"

namespace twk {
namespace {

// A stop is noticed within this time even while nothing arrives.
constexpr int kPollMilliseconds = 50;
// A connection that moves fewer than kLowSpeedBytes in kLowSpeedSeconds counts as lost, so that a
// stalled server is retried instead of waited for without end.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr long kConnectSeconds = 30;
constexpr long kMaxRedirects = 5;
constexpr long kReceiveBufferBytes = 1024 * 1024;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool StartsWithIgnoringCase(const std::string& text, std::string_view prefix) {
  // The length test comes first: a text shorter than the prefix cannot match.
  return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

// The value of a header line whose name (with its colon) is name, without the blanks around it.
std::string HeaderValue(const std::string& line, std::string_view name) {
  std::string_view value = std::string_view(line).substr(name.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(value);
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpBodySink* sink = nullptr;
  const std::function<bool()>* stopped = nullptr;
  bool responded = false;      // OnResponse was called
  bool badStatus = false;      // a final status other than 200 or 206 arrived
  bool sinkRefused = false;
  bool compressionAsked = false;
  // Of the last response of a redirect chain.
  int64_t rangeFirst = 0;
  int64_t rangeTotal = -1;
  bool haveRange = false;
  bool encoded = false;  // a content coding other than identity
  std::string entityTag;
  std::string lastModified;
  std::string problem;  // why a response was not passed on

  bool Respond() {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 206) {
      badStatus = true;
      return false;
    }
    // A coded body is undone only where it was asked for; the bytes of a coded range would not be
    // the file's.
    if (encoded && (status == 206 || !compressionAsked)) {
      badStatus = true;
      problem = "a compressed answer to a request that did not ask for one";
      return false;
    }
    HttpResponse response;
    response.status = static_cast<int>(status);
    response.entityTag = entityTag;
    response.lastModified = lastModified;
    if (status == 206) {
      if (!haveRange) {
        badStatus = true;
        return false;
      }
      response.firstByte = rangeFirst;
      response.totalSize = rangeTotal;
    } else if (!encoded) {
      curl_off_t length = -1;
      if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        response.totalSize = length;
      }
    }
    responded = true;
    if (!sink->OnResponse(response)) {
      sinkRefused = true;
      return false;
    }
    return true;
  }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Each response of a redirect chain starts with its status line; only the last one counts.
  if (StartsWithIgnoringCase(line, "HTTP/")) {
    transfer->haveRange = false;
    transfer->encoded = false;
    transfer->entityTag.clear();
    transfer->lastModified.clear();
  } else if (StartsWithIgnoringCase(line, "etag:")) {
    transfer->entityTag = HeaderValue(line, "etag:");
  } else if (StartsWithIgnoringCase(line, "last-modified:")) {
    transfer->lastModified = HeaderValue(line, "last-modified:");
  } else if (StartsWithIgnoringCase(line, "content-encoding:")) {
    const std::string coding = HeaderValue(line, "content-encoding:");
    transfer->encoded = !coding.empty() && !EqualsIgnoreAsciiCase(coding, "identity");
  } else if (StartsWithIgnoringCase(line, "content-range:")) {
    transfer->haveRange = ParseContentRange(std::string_view(line).substr(14), &transfer->rangeFirst, &transfer->rangeTotal);
  }
  return bytes;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // Needed besides the check in Get's loop, because one curl_multi_perform may deliver several
  // pieces. Get asks again afterwards and so recognizes the stop.
  if ((*transfer->stopped)()) return CURL_WRITEFUNC_ERROR;
  if (!transfer->responded && !transfer->Respond()) return CURL_WRITEFUNC_ERROR;
  if (!transfer->sink->OnBody(data, bytes)) {
    transfer->sinkRefused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// What a transfer's code means: whether asking again can help (the outcome) and what the person
// told about it can do (the failure).
struct Meaning {
  HttpOutcome outcome;
  HttpFailure failure;
};

Meaning MeaningOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return {HttpOutcome::Complete, HttpFailure::None};
    case CURLE_HTTP_RETURNED_ERROR:
      return {HttpOutcome::ServerStatus, HttpFailure::None};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_TOO_MANY_REDIRECTS:
      return {HttpOutcome::Refused, HttpFailure::BadAddress};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
      return {HttpOutcome::Refused, HttpFailure::CertificateNotTrusted};
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return {HttpOutcome::Refused, HttpFailure::Other};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpOutcome::ConnectionLost, HttpFailure::NameNotFound};
    case CURLE_COULDNT_CONNECT:
      return {HttpOutcome::ConnectionLost, HttpFailure::CannotConnect};
    case CURLE_OPERATION_TIMEDOUT:
      return {HttpOutcome::ConnectionLost, HttpFailure::TimedOut};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return {HttpOutcome::ConnectionLost, HttpFailure::ConnectionLost};
    default:
      return {HttpOutcome::ConnectionLost, HttpFailure::Other};
  }
}

class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport() { initialized_ = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }
  ~CurlHttpTransport() override {
    // Cleanup must pair with a successful initialization only.
    if (initialized_) curl_global_cleanup();
  }
  CurlHttpTransport(const CurlHttpTransport&) = delete;
  CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

  HttpResult Get(const HttpRequest& request, HttpBodySink& sink, const std::function<bool()>& stopped) override {
    const std::string& url = request.url;
    HttpResult result;
    if (!initialized_) {
      result.outcome = HttpOutcome::Refused;
      result.error = "libcurl could not be initialized";
      return result;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
      result.outcome = HttpOutcome::ConnectionLost;
      result.error = "out of memory";
      return result;
    }
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = &sink;
    transfer.stopped = &stopped;
    transfer.compressionAsked = request.acceptCompression && !request.Ranged();
    char errorText[CURL_ERROR_SIZE] = {};
    const bool secure = StartsWithIgnoringCase(url, "https://");
    const std::string range =
        std::to_string(request.fromByte) + "-" + (request.lastByte >= 0 ? std::to_string(request.lastByte) : "");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    const auto addHeader = [&headers](const std::string& line) {
      // The list's first element stays its handle; only the first append makes one.
      curl_slist* list = curl_slist_append(headers.get(), line.c_str());
      if (list != nullptr && !headers) headers.reset(list);
    };
    if (request.Ranged() && !request.ifRange.empty()) addHeader("If-Range: " + request.ifRange);
    if (!request.ifNoneMatch.empty()) addHeader("If-None-Match: " + request.ifNoneMatch);
    if (!request.ifModifiedSince.empty()) addHeader("If-Modified-Since: " + request.ifModifiedSince);

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "twk-updater");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // As for curl's own tool: the variable names the bundle to trust instead of the system's.
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    if (bundle != nullptr && *bundle != '\0') curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
    if (request.Ranged()) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // An empty list: every coding this libcurl can undo.
    if (transfer.compressionAsked) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

    curl_multi_add_handle(multi.get(), e);
    CURLcode code = CURLE_OK;
    bool finished = false;
    while (!finished) {
      if (stopped()) break;
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        code = CURLE_OUT_OF_MEMORY;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE) {
          code = message->data.result;
          finished = true;
        }
      }
      if (!finished && running > 0) curl_multi_poll(multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
      if (!finished && running == 0) finished = true;
    }
    curl_multi_remove_handle(multi.get(), e);

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    if (stopped()) {
      result.outcome = HttpOutcome::Stopped;
      result.error = "stopped";
      return result;
    }
    if (code == CURLE_OK && status == 304) {
      result.outcome = HttpOutcome::NotModified;
      return result;
    }
    // An empty body calls no write callback: the sink hears of the response here.
    if (code == CURLE_OK && !transfer.responded && !transfer.Respond()) code = CURLE_WRITE_ERROR;
    if (code == CURLE_OK) {
      result.outcome = HttpOutcome::Complete;
      return result;
    }
    if (transfer.sinkRefused) {
      result.outcome = HttpOutcome::SinkRefused;
      result.error = "the received data could not be stored";
    } else if (transfer.badStatus || code == CURLE_HTTP_RETURNED_ERROR) {
      result.outcome = HttpOutcome::ServerStatus;
      result.error = "HTTP status " + std::to_string(status) + (transfer.problem.empty() ? "" : ": " + transfer.problem);
    } else {
      const Meaning meaning = MeaningOf(code);
      result.outcome = meaning.outcome;
      result.failure = meaning.failure;
      result.error = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
    }
    return result;
  }

 private:
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeCurlHttpTransport() { return std::make_unique<CurlHttpTransport>(); }

void UseSystemHttpTransport() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed, like the default platform that points to it.
    BackendPlatform().http = MakeCurlHttpTransport().release();
  });
}

}  // namespace twk
