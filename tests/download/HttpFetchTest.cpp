#include "download/HttpFetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "download/HttpDownloader.h"
#include "io/Sha256.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"
#include "log/Log.h"
#include "io/IStatusView.h"

namespace twk {
namespace {

using test::FlakyProxy;
using test::ReadFileBytes;
using test::ScopedEnvironment;
using test::TempDir;
using test::WebServer;
using test::WriteFileBytes;

namespace fs = std::filesystem;

class ProgressLog final : public IStatusView {
 public:
  void OnFileProgress(const std::string&, int32_t) override {}
  void OnProgress(const std::string&, int64_t done, int64_t total) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({done, total});
  }
  void OnFileDone(const std::string&) override {}
  std::vector<std::pair<int64_t, int64_t>> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int64_t, int64_t>> reports_;
};

// Bytes whose every block differs, so that a block written twice or skipped shows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

RetryPolicy QuickRetries(int inARow = 5) {
  RetryPolicy policy;
  policy.retriesInARow = inARow;
  policy.firstPause = std::chrono::milliseconds(5);
  policy.longestPause = std::chrono::milliseconds(20);
  return policy;
}

class HttpFetchTest : public ::testing::Test {
 protected:
  HttpFetchTest() : content_(Pattern(3 * (1 << 20) + 4321)) {
    WriteFileBytes(dir_.File("www/patch/patch_1.dat"), content_);
    server_ = std::make_unique<WebServer>(dir_.File("www"), 32 * 1024);
    fs::create_directories(dir_.File("out"));
    OpenLog("http-fetch-test.log");
  }
  ~HttpFetchTest() override { CloseLog(); }

  std::string Log() {
    CloseLog();
    std::string log = ReadFileBytes(test::PrivateTemporaryFolder(dir_.Path()) + "/http-fetch-test.log");
    OpenLog("http-fetch-test.log");
    return log;
  }

  int32_t Download(const std::string& url, ProgressLog* view = nullptr, const RetryPolicy& policy = QuickRetries()) {
    HttpDownloader downloader;
    downloader.SetListener(view);
    downloader.SetRetryPolicy(policy);
    downloader.DownloadFile(url, Out());
    downloader.WaitForWorker();
    return downloader.Result(0);
  }
  std::string Out() const { return dir_.File("out/patch_1.dat"); }

  TempDir dir_;
  ScopedEnvironment temp_{test::kTemporaryFolderVariable, dir_.Path()};
  std::string content_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(HttpFetchTest, HttpAndHttpsWithTheTestAuthority) {
  ScopedEnvironment bundle("CURL_CA_BUNDLE", server_->CaBundle());
  for (const std::string& base : {server_->HttpUrl(), server_->HttpsUrl()}) {
    ProgressLog view;
    fs::remove(Out());
    ASSERT_EQ(Download(AddressJoin(base, "patch/patch_1.dat"), &view), kDownloadDone) << base << "\n" << Log();
    EXPECT_TRUE(ReadFileBytes(Out()) == content_) << base;
    // One report a block, growing to the whole size, each with the size the server announced.
    const auto reports = view.Reports();
    ASSERT_GE(reports.size(), 4u) << base;
    int64_t previous = 0;
    for (const auto& [done, total] : reports) {
      EXPECT_GT(done, previous);
      EXPECT_EQ(total, static_cast<int64_t>(content_.size()));
      previous = done;
    }
    EXPECT_EQ(previous, static_cast<int64_t>(content_.size())) << base;
  }
}

TEST_F(HttpFetchTest, CertificateOfAnUntrustedAuthorityIsRefused) {
  // Neither the system's store nor a bundle of another authority knows the test authority.
  TempDir other;
  test::TestCertificates stranger(other.Path());
  for (const std::optional<std::string>& bundle : {std::optional<std::string>(), std::optional<std::string>(stranger.caFile)}) {
    ScopedEnvironment environment("CURL_CA_BUNDLE", bundle);
    WriteFileBytes(Out(), "old");
    EXPECT_EQ(Download(AddressJoin(server_->HttpsUrl(), "patch/patch_1.dat")), kDownloadFailed);
    EXPECT_FALSE(fs::exists(Out()));
  }
  const std::string log = Log();
  EXPECT_NE(log.find("certificate"), std::string::npos) << log;
  // Refused at once: a certificate does not get better by asking again.
  EXPECT_EQ(log.find("resuming"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
  ScopedEnvironment bundle("CURL_CA_BUNDLE", server_->CaBundle());
  struct Case {
    std::string address;
    int32_t result;
  };
  const std::string downgrade = AddressJoin(server_->HttpsUrl(), "to-http/patch/patch_1.dat");
  const Case cases[] = {
      {AddressJoin(server_->HttpsUrl(), "moved/patch/patch_1.dat"), kDownloadDone},
      {AddressJoin(server_->HttpUrl(), "moved/patch/patch_1.dat"), kDownloadDone},
      // Locations without scheme and host: the path alone, and a path relative to the address.
      {AddressJoin(server_->HttpsUrl(), "here/patch/patch_1.dat"), kDownloadDone},
      {AddressJoin(server_->HttpUrl(), "near/x/patch_1.dat"), kDownloadDone},
      {AddressJoin(server_->HttpUrl(), "to-http/patch/patch_1.dat"), kDownloadDone},
      // The answer would come unprotected although the address asked for TLS.
      {downgrade, kDownloadFailed},
  };
  for (const Case& c : cases) {
    fs::remove(Out());
    EXPECT_EQ(Download(c.address), c.result) << c.address;
    EXPECT_EQ(fs::exists(Out()), c.result == kDownloadDone) << c.address;
    if (c.result == kDownloadDone) {
      EXPECT_TRUE(ReadFileBytes(Out()) == content_) << c.address;
    }
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Download of " + downgrade + " failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("resuming"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, CutConnectionsAreResumedWhereTheyStopped) {
  FlakyProxy proxy(server_->HttpPort(), 700 * 1000);
  ProgressLog view;
  ASSERT_EQ(Download(AddressJoin(proxy.Url(), "patch/patch_1.dat"), &view), kDownloadDone) << Log();
  EXPECT_TRUE(ReadFileBytes(Out()) == content_);
  // Each connection brings at most 700 kB, so the file took several; every one but the first
  // asked for the rest only.
  EXPECT_GE(proxy.Connections(), 5);
  const std::string log = Log();
  EXPECT_NE(log.find("Warning: Download of " + proxy.Url() + "/patch/patch_1.dat interrupted at byte "), std::string::npos) << log;
  const auto reports = view.Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, static_cast<int64_t>(content_.size()));
}

TEST_F(HttpFetchTest, ServerErrorsAreRetriedAPermanentAnswerIsNot) {
  struct Case {
    int failFirst;
    int retriesInARow;
    std::string path;
    int32_t result;
    int connections;
  };
  const Case cases[] = {
      {2, 5, "patch/patch_1.dat", kDownloadDone, 3},      // two 503s, then the file
      {100, 2, "patch/patch_1.dat", kDownloadFailed, 3},  // 503 for ever: the first try and two retries
      {0, 5, "patch/missing.dat", kDownloadFailed, 1},    // 404: not asked again
  };
  for (const Case& c : cases) {
    FlakyProxy proxy(server_->HttpPort(), 0, c.failFirst);
    fs::remove(Out());
    EXPECT_EQ(Download(AddressJoin(proxy.Url(), c.path), nullptr, QuickRetries(c.retriesInARow)), c.result) << c.failFirst;
    EXPECT_EQ(proxy.Connections(), c.connections) << c.failFirst;
    EXPECT_EQ(fs::exists(Out()), c.result == kDownloadDone) << c.failFirst;
  }
  const std::string log = Log();
  EXPECT_NE(log.find("failed after 2 retries: HTTP status 503"), std::string::npos) << log;
  EXPECT_NE(log.find("failed: HTTP status 404"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, FilesAreCheckedAgainstWhatTheirDescriptionStates) {
  const Sha256Digest right = Sha256Of(content_);
  Sha256Digest wrong = right;
  wrong[7] ^= 1;
  const int64_t size = static_cast<int64_t>(content_.size());
  WriteFileBytes(dir_.File("local/patch_1.dat"), content_);
  struct Case {
    const char* name;
    std::string address;
    int64_t size;
    std::optional<Sha256Digest> sha256;
    std::optional<std::string> before;  // what the destination holds already
    int32_t result;
    std::string refusal;  // part of Refusal()
  };
  const std::string web = AddressJoin(server_->HttpUrl(), "patch/patch_1.dat");
  const std::string missing = AddressJoin(server_->HttpUrl(), "patch/missing.dat");
  const std::string copy = "file://" + dir_.File("local/patch_1.dat");
  const Case cases[] = {
      {"web, as stated", web, size, right, std::nullopt, kDownloadDone, ""},
      {"web, other bytes", web, size, wrong, std::nullopt, kDownloadFailed, "its SHA-256 is " + Sha256Hex(right) + " instead of " + Sha256Hex(wrong)},
      {"web, server has more", web, size - 1, right, std::nullopt, kDownloadFailed, ""},
      {"copy, as stated", copy, size, right, std::nullopt, kDownloadDone, ""},
      {"copy, other bytes", copy, size, wrong, std::nullopt, kDownloadFailed, "is not the one its description states"},
      {"copy, other size", copy, size + 1, right, std::nullopt, kDownloadFailed, "bytes instead of"},
      // Already complete from an earlier run: kept, and the server is not asked (it has no such file).
      {"kept", missing, size, right, content_, kDownloadDone, ""},
      {"stale one replaced", web, size, right, content_.substr(1) + "x", kDownloadDone, ""},
  };
  for (const Case& c : cases) {
    fs::remove(Out());
    if (c.before) WriteFileBytes(Out(), *c.before);
    DownloadJob job{c.address, Out(), kDownloadPending};
    job.expectedSize = c.size;
    job.expectedSha256 = c.sha256;
    HttpDownloader downloader;
    downloader.SetRetryPolicy(QuickRetries());
    downloader.Start({job});
    downloader.WaitForWorker();
    EXPECT_EQ(downloader.Result(0), c.result) << c.name;
    EXPECT_EQ(fs::exists(Out()), c.result == kDownloadDone) << c.name;
    if (c.result == kDownloadDone) {
      EXPECT_TRUE(ReadFileBytes(Out()) == content_) << c.name;
      EXPECT_EQ(downloader.Refusal(), "") << c.name;
    }
    EXPECT_NE(downloader.Refusal().find(c.refusal), std::string::npos) << c.name << ": " << downloader.Refusal();
  }
  const std::string log = Log();
  EXPECT_NE(log.find("Kept " + Out() + " from an earlier run"), std::string::npos) << log;
  EXPECT_NE(log.find("the server's file has " + std::to_string(content_.size()) + " bytes, not"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, FilesOfBoundedSizeMayNotBeLarger) {
  WriteFileBytes(dir_.File("local/patch_1.dat"), content_);
  const int64_t size = static_cast<int64_t>(content_.size());
  for (const std::string& address : {AddressJoin(server_->HttpUrl(), "patch/patch_1.dat"), "file://" + dir_.File("local/patch_1.dat")}) {
    for (const int64_t limit : {size, size - 1, int64_t{100}}) {
      fs::remove(Out());
      HttpDownloader downloader;
      downloader.DownloadFile(address, Out(), limit);
      downloader.WaitForWorker();
      EXPECT_EQ(downloader.Result(0), limit >= size ? kDownloadDone : kDownloadFailed) << address << " " << limit;
      EXPECT_EQ(fs::exists(Out()), limit >= size) << address << " " << limit;
    }
  }
  const std::string log = Log();
  EXPECT_NE(log.find("bytes, more than the 100 such a file may have"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, StopDuringASlowDownloadEnds) {
  // Served at 32 KiB/s, the file would take a minute and a half.
  HttpDownloader downloader;
  downloader.DownloadFile(AddressJoin(server_->HttpUrl(), "slow/patch/patch_1.dat"), Out());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  downloader.StopDownloads();
  std::future<void> ended = std::async(std::launch::async, [&] { downloader.WaitForWorker(); });
  // A guard against a hang only; the time it took is recorded, not judged.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - before).count()));
  EXPECT_EQ(downloader.Result(0), kDownloadCancelled);
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(HttpFetchTest, StopDuringAStalledTransferEnds) {
  // After half a megabyte the connection stays open and silent: only a stop ends the wait
  // before the transfer counts it as lost, half a minute later.
  FlakyProxy proxy(server_->HttpPort(), 500 * 1000, 0, FlakyProxy::Fault::Stall);
  HttpDownloader downloader;
  downloader.DownloadFile(AddressJoin(proxy.Url(), "patch/patch_1.dat"), Out());
  while (!proxy.Stalled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  downloader.StopDownloads();
  std::future<void> ended = std::async(std::launch::async, [&] { downloader.WaitForWorker(); });
  // Well short of the half minute, but a guard against a hang only.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  RecordProperty("stop_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - before).count()));
  EXPECT_EQ(downloader.Result(0), kDownloadCancelled);
  EXPECT_FALSE(fs::exists(Out()));
  EXPECT_EQ(proxy.Connections(), 1);
}

// A server that stops sending, or sends too little to matter, does not hold the download beyond
// its time: it fails as timed out, whatever the retries would still allow.
TEST_F(HttpFetchTest, AStalledTransferEndsInItsTime) {
  FlakyProxy proxy(server_->HttpPort(), 500 * 1000, 0, FlakyProxy::Fault::Stall);
  RetryPolicy policy = QuickRetries();
  policy.timeAllowed = std::chrono::milliseconds(300);
  policy.slowestBytesPerSecond = int64_t{1} << 30;  // the file's size adds nothing here
  HttpDownloader downloader;
  downloader.SetRetryPolicy(policy);
  const auto before = std::chrono::steady_clock::now();
  downloader.DownloadFile(AddressJoin(proxy.Url(), "patch/patch_1.dat"), Out());
  std::future<void> ended = std::async(std::launch::async, [&] { downloader.WaitForWorker(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  RecordProperty("end_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - before).count()));
  EXPECT_EQ(downloader.Result(0), kDownloadFailed);
  ASSERT_TRUE(downloader.Failure().has_value());
  EXPECT_EQ(downloader.Failure()->kind, DownloadFailureKind::TimedOut) << DescribeDownloadFailure(*downloader.Failure());
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(HttpFetchTest, StopDuringTheRetryPauseEnds) {
  FlakyProxy proxy(server_->HttpPort(), 0, 100);
  RetryPolicy policy;
  policy.firstPause = std::chrono::hours(1);
  HttpDownloader downloader;
  downloader.SetRetryPolicy(policy);
  downloader.DownloadFile(AddressJoin(proxy.Url(), "patch/patch_1.dat"), Out());
  while (proxy.Connections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  downloader.StopDownloads();
  std::future<void> ended = std::async(std::launch::async, [&] { downloader.WaitForWorker(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(downloader.Result(0), kDownloadCancelled);
  EXPECT_EQ(proxy.Connections(), 1);
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {


// Each way a web download fails is told apart, with the words of whoever said no, and a server
// that is not there is not asked again and again.
TEST_F(HttpFetchTest, FailuresSayWhatWentWrong) {
  struct Case {
    const char* name;
    std::string url;
    int64_t expectedSize;
    DownloadFailureKind kind;
    const char* detail;  // part of the description
  };
  const Case cases[] = {
      {"refused port", "http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/patch/patch_1.dat", -1,
       DownloadFailureKind::CannotConnect, "cannot connect to the server ("},
      {"untrusted certificate", AddressJoin(server_->HttpsUrl(), "patch/patch_1.dat"), -1,
       DownloadFailureKind::CertificateNotTrusted, "the server's certificate is not trusted ("},
      {"404", AddressJoin(server_->HttpUrl(), "patch/nothing.dat"), -1, DownloadFailureKind::NoSuchFile,
       "there is no such file (HTTP status 404)"},
      {"half uploaded", AddressJoin(server_->HttpUrl(), "patch/patch_1.dat"),
       static_cast<int64_t>(content_.size()) + 1000, DownloadFailureKind::WrongFile,
       "the file is not the one stated (the server's file has "},
      {"ftp", "ftp://127.0.0.1/patch_1.dat", -1, DownloadFailureKind::BadAddress, "the address is not one"},
  };
  for (const Case& c : cases) {
    HttpDownloader downloader;
    // Long pauses: a retry would show in the time the case takes.
    RetryPolicy patient;
    patient.firstPause = std::chrono::milliseconds(5000);
    downloader.SetRetryPolicy(patient);
    DownloadJob job;
    job.address = c.url;
    job.destination = Out();
    job.expectedSize = c.expectedSize;
    const auto start = std::chrono::steady_clock::now();
    downloader.Start({job});
    downloader.WaitForWorker();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.name << ": retried";
    EXPECT_NE(downloader.Result(0), kDownloadDone) << c.name;
    const std::optional<DownloadFailure> failure = downloader.Failure();
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_EQ(failure->kind, c.kind) << c.name << ": " << DescribeDownloadFailure(*failure);
    EXPECT_EQ(DescribeDownloadFailure(*failure).rfind(c.detail, 0), 0u) << DescribeDownloadFailure(*failure);
    EXPECT_NE(Log().find("Download failed: " + DescribeDownloadFailure(*failure)), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace twk
