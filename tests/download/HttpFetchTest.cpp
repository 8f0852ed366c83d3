#include "download/HttpFetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <mutex>
#include <thread>

#include "base/Log.h"
#include "base/Sha256.h"
#include "download/DownloadState.h"
#include "download/HttpDownloader.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"
#include "io/IStatusView.h"
#include "log/LogFile.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using test::FlakyProxy;
using test::ReadFileBytes;
using test::ScopedEnvironment;
using test::TempDir;
using test::WebServer;
using test::WriteFileBytes;

namespace fs = std::filesystem;

// Keeps the (done, total) pairs in the order they arrive. The lock lets OnProgress run on the
// downloader's worker while a test thread calls Reports, which hands out a copy that later reports
// cannot change.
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
  // A fixed seed gives the same bytes for the same size in every run. The unsigned multiplication
  // wraps modulo 2^32 by definition, and the top byte is taken because the low bits of such a
  // generator repeat soon: the lowest eight would start over after at most 256 bytes.
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Pauses of 5 to 20 ms keep tests that go through several retries short. Only the number of
// retries in a row varies between tests.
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
    OpenLog(test::DiskFiles(), test::SystemClock(), "http-fetch-test.log");
  }
  ~HttpFetchTest() override { CloseLog(); }

  std::string Log() {
    CloseLog();
    std::string log = ReadFileBytes(test::PrivateTemporaryFolder(dir_.Path()) + "/http-fetch-test.log");
    OpenLog(test::DiskFiles(), test::SystemClock(), "http-fetch-test.log");
    return log;
  }

  int32_t Download(const std::string& url, ProgressLog* view = nullptr, const RetryPolicy& policy = QuickRetries()) {
    HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
  // Hands the test authority to the downloader, without which the HTTPS round would be refused, as
  // the next test shows.
  ScopedEnvironment bundle("CURL_CA_BUNDLE", server_->CaBundle());
  for (const std::string& base : {server_->HttpUrl(), server_->HttpsUrl()}) {
    ProgressLog view;
    // Without this the second round could pass on the file the first one left.
    fs::remove(Out());
    ASSERT_EQ(Download(AddressJoin(base, "patch/patch_1.dat"), &view), kDownloadDone) << base << "\n" << Log();
    EXPECT_TRUE(ReadFileBytes(Out()) == content_) << base;
    // One report a block, growing to the whole size, each with the size the server announced.
    const auto reports = view.Reports();
    // The size is three times 1 MiB and a rest, so blocks of at most 1 MiB make four reports or
    // more. ASSERT stops here because the checks below mean little with too few reports.
    ASSERT_GE(reports.size(), 4u) << base;
    // Starting at 0 with a strict comparison also rules out a first report of 0 bytes and the same
    // count reported twice.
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
    // An old file is put at the destination so that its absence afterwards shows that a refused
    // download leaves nothing behind, not even what was there before.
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
  // Kept in a variable because the log check at the end needs the same address as the table.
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
  // The result and the existence of the file are checked together: a refused redirect must not
  // leave a partial or empty file.
  for (const Case& c : cases) {
    fs::remove(Out());
    EXPECT_EQ(Download(c.address), c.result) << c.address;
    EXPECT_EQ(fs::exists(Out()), c.result == kDownloadDone) << c.address;
    if (c.result == kDownloadDone) {
      EXPECT_TRUE(ReadFileBytes(Out()) == content_) << c.address;
    }
  }
  const std::string log = Log();
  // "failed: " directly after the address means no retries were spent; a download that used them
  // up logs "failed after 2 retries: " instead, as the test of server errors expects.
  EXPECT_NE(log.find("Download of " + downgrade + " failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("resuming"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, CutConnectionsAreResumedWhereTheyStopped) {
  // The second argument is the number of bytes after which the proxy cuts a connection. Four
  // connections bring at most 2800000 of the 3150049 bytes, hence the minimum of five below.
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
  // The last report gives the whole size, so the count runs on across connections and does not
  // start again at each resume.
  EXPECT_EQ(reports.back().first, static_cast<int64_t>(content_.size()));
}

// Each try opens a connection of its own, so the proxy's count equals the number of tries. For
// example, failFirst 2 gives two 503 answers and one success, 3 in all, while failFirst 100 with
// two retries gives 1 + 2 = 3 and ends in failure.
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
    // A byte limit of 0 means that connections are not cut, which leaves the 503 answers as the
    // only fault.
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

// Each pause before a retry is counted down to its listener second by second, down to the try
// itself; a stop during the pause ends the download at once.
TEST_F(HttpFetchTest, APauseBeforeARetryIsCountedDownToItsListener) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped in the pause" : "waited out");
    FlakyProxy proxy(server_->HttpPort(), 0, 1);
    fs::remove(Out());
    RetryPolicy policy;
    policy.firstPause = std::chrono::milliseconds(2000);
    policy.random = [] { return 0.999; };
    HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
    std::mutex mutex;
    std::vector<RetryNotice> notices;
    downloader.SetRetryPolicy(policy);
    downloader.SetRetryListener([&](const std::string& destination, const RetryNotice& notice) {
      EXPECT_EQ(destination, Out());
      std::lock_guard<std::mutex> lock(mutex);
      notices.push_back(notice);
      if (stop) downloader.StopDownloads();
    });
    downloader.DownloadFile(AddressJoin(proxy.Url(), "patch/patch_1.dat"), Out());
    downloader.WaitForWorker();
    // The proxy fails the first try only: a pause waited out would have brought the file.
    EXPECT_EQ(downloader.Result(0), stop ? kDownloadCancelled : kDownloadDone);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(notices.empty());
    std::vector<int64_t> seconds;
    for (const RetryNotice& notice : notices) {
      EXPECT_EQ(notice.attempt, 2);
      EXPECT_EQ(notice.attempts, policy.retriesInARow + 1);
      EXPECT_NE(notice.reason.find("HTTP status 503"), std::string::npos) << notice.reason;
      seconds.push_back((notice.pause.count() + 999) / 1000);
    }
    if (stop) {
      EXPECT_EQ(seconds, std::vector<int64_t>{2});
    } else {
      EXPECT_EQ(seconds, (std::vector<int64_t>{2, 1, 0}));
      EXPECT_TRUE(ReadFileBytes(Out()) == content_);
    }
  }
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
    HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
  EXPECT_NE(log.find("Kept " + ShownPath(Out()) + " from an earlier run"), std::string::npos) << log;
  EXPECT_NE(log.find("the server's file has " + std::to_string(content_.size()) + " bytes, not"), std::string::npos) << log;
}

TEST_F(HttpFetchTest, FilesOfBoundedSizeMayNotBeLarger) {
  WriteFileBytes(dir_.File("local/patch_1.dat"), content_);
  const int64_t size = static_cast<int64_t>(content_.size());
  for (const std::string& address : {AddressJoin(server_->HttpUrl(), "patch/patch_1.dat"), "file://" + dir_.File("local/patch_1.dat")}) {
    for (const int64_t limit : {size, size - 1, int64_t{100}}) {
      fs::remove(Out());
      HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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


// One job of a file whose size and SHA-256 are stated, as the archives of a description are.
int32_t FetchChecked(const std::string& address, const std::string& destination, const std::string& content,
                     const RetryPolicy& policy) {
  DownloadJob job{address, destination, kDownloadPending};
  job.expectedSize = static_cast<int64_t>(content.size());
  job.expectedSha256 = Sha256Of(content);
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
  downloader.SetRetryPolicy(policy);
  downloader.Start({job});
  downloader.WaitForWorker();
  return downloader.Result(0);
}

// Replaces a served file with other bytes and another modification time, as a new upload does.
void ReplaceServed(const std::string& path, const std::string& bytes) {
  const auto before = fs::last_write_time(path);
  WriteFileBytes(path, bytes);
  fs::last_write_time(path, before - std::chrono::hours(1));
}

TEST_F(HttpFetchTest, WhatARunLeftIsResumedInTheNextUnlessItCannotBeTrusted) {
  const std::string served = dir_.File("www/patch/patch_1.dat");
  const std::string partial = PartialPathOf(Out());
  const std::string state = StatePathOf(Out());
  const std::string other = Pattern(content_.size()).substr(7) + "1234567";
  struct Case {
    const char* name;
    std::function<void()> between;  // what happens between the two runs
    bool onlyTheRest;    // the second run fetches what the first did not
    std::string logged;  // by the second run
  };
  const Case cases[] = {
      {"nothing", [] {}, true, "Resuming "},
      // The kept bytes are sound, but the server sends the whole of its new copy.
      {"the server's copy changed", [&] { ReplaceServed(served, other); }, false, "Resuming "},
      {"the kept bytes were altered", [&] {
         std::string bytes = ReadFileBytes(partial);
         bytes[1000] ^= 1;
         WriteFileBytes(partial, bytes);
       }, false, "its bytes are not the ones its state records; starting over"},
      {"the state is not one", [&] { WriteFileBytes(state, "twk-download-state 1\naddress x\n"); }, false, ""},
      {"the kept file grew past the whole", [&] { WriteFileBytes(partial, content_ + "x"); }, false,
       "bytes where its state records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(served, content_);
    for (const std::string& path : {Out(), partial, state}) fs::remove(path);
    // Every connection ends after about a megabyte: the first run gives up after one, as after an
    // outage longer than its retries.
    FlakyProxy proxy(server_->HttpPort(), 1000 * 1000);
    const std::string address = AddressJoin(proxy.Url(), "patch/patch_1.dat");
    ASSERT_EQ(FetchChecked(address, Out(), content_, QuickRetries(0)), kDownloadFailed) << Log();
    EXPECT_FALSE(fs::exists(Out()));
    ASSERT_TRUE(fs::exists(partial));
    const int64_t kept = static_cast<int64_t>(fs::file_size(partial));
    EXPECT_GT(kept, 900 * 1000);
    const std::optional<DownloadState> recorded = ReadDownloadState(test::DiskFiles(), state);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->bytes, kept);
    EXPECT_EQ(recorded->address, address);
    EXPECT_FALSE(recorded->entityTag.empty());

    c.between();
    const std::string expected = ReadFileBytes(served);
    const int64_t before = proxy.BytesRelayed();
    ASSERT_EQ(FetchChecked(address, Out(), expected, QuickRetries()), kDownloadDone) << Log();
    EXPECT_TRUE(ReadFileBytes(Out()) == expected);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(state));
    const int64_t fetched = proxy.BytesRelayed() - before;
    const int64_t size = static_cast<int64_t>(expected.size());
    if (c.onlyTheRest) {
      // The rest and the headers of a few answers.
      EXPECT_LT(fetched, size - kept + 10 * 1000);
    } else {
      EXPECT_GE(fetched, size);
    }
    const std::string log = Log();
    const std::string resuming = "Resuming " + address + " at byte " + std::to_string(kept) + " of ";
    EXPECT_EQ(log.find(resuming) != std::string::npos, c.logged == "Resuming ") << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

// nginx writes a request's line once it has sent the answer, which may be just after the client
// has it all.
int64_t BytesSentOnceLogged(const WebServer& server, const std::string& uriPart, size_t requests) {
  for (int i = 0; i < 200; ++i) {
    const std::string log = server.AccessLog();
    if (static_cast<size_t>(std::count(log.begin(), log.end(), '\n')) >= requests) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.BytesSent(uriPart);
}

TEST_F(HttpFetchTest, ACopyFetchedBeforeIsKeptWhileTheServerSaysItIsCurrent) {
  const std::string served = dir_.File("www/patch/patch_1.dat");
  struct Case {
    const char* name;
    std::function<void()> between;
    bool kept;
  };
  const Case cases[] = {
      {"nothing changed", [] {}, true},
      {"the server's copy changed", [&] { ReplaceServed(served, Pattern(1000)); }, false},
      {"the copy here was edited", [&] { WriteFileBytes(Out(), "edited"); }, false},
  };
  const std::string address = AddressJoin(server_->HttpUrl(), "patch/patch_1.dat");
  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(served, content_);
    fs::remove(Out());
    const auto fetch = [&] {
      DownloadJob job{address, Out(), kDownloadPending};
      job.revalidate = true;
      HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
      downloader.Start({job});
      downloader.WaitForWorker();
      ++requests;
      return downloader.Result(0);
    };
    ASSERT_EQ(fetch(), kDownloadDone) << Log();
    ASSERT_TRUE(fs::exists(StatePathOf(Out())));
    c.between();
    const int64_t before = BytesSentOnceLogged(*server_, "/patch/", requests);
    ASSERT_EQ(fetch(), kDownloadDone) << Log();
    EXPECT_TRUE(ReadFileBytes(Out()) == ReadFileBytes(served));
    const int64_t sent = BytesSentOnceLogged(*server_, "/patch/", requests) - before;
    if (c.kept) {
      EXPECT_LT(sent, 1000);
    } else {
      EXPECT_GT(sent, static_cast<int64_t>(fs::file_size(served)));
    }
    EXPECT_FALSE(fs::exists(PartialPathOf(Out())));
  }
  const std::string log = Log();
  EXPECT_NE(log.find(address + " has not changed since it was fetched; kept " + ShownPath(Out())), std::string::npos) << log;
  EXPECT_NE(log.find(ShownPath(Out()) + " is no longer the copy fetched from " + address), std::string::npos) << log;
}

TEST_F(HttpFetchTest, AFileComesCompressedWhereTheServerOffersItAndResumesUncompressed) {
  // A description's kind of text: lines that repeat with small differences.
  std::string text;
  for (int i = 0; text.size() < 3 * 1000 * 1000; ++i) {
    text += "    <File Path=\"data\\\\pack" + std::to_string(i % 977) + ".pak\" Size=\"" + std::to_string(i * 7919) +
            "\" SHA256=\"" + Sha256Hex(Sha256Of(std::to_string(i))) + "\"/>\n";
  }
  WriteFileBytes(dir_.File("www/patch/patchinfo.xml"), text);
  struct Case {
    const char* name;
    int64_t cutAfter;  // every connection ends after these bytes of the answer; 0: never
  };
  const Case cases[] = {{"whole", 0}, {"cut again and again", 400 * 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlakyProxy proxy(server_->HttpPort(), c.cutAfter);
    fs::remove(Out());
    ProgressLog view;
    ASSERT_EQ(Download(AddressJoin(proxy.Url(), "gzip/patch/patchinfo.xml"), &view), kDownloadDone) << Log();
    EXPECT_TRUE(ReadFileBytes(Out()) == text);
    if (c.cutAfter == 0) {
#ifndef _WIN32
      // What crossed the network: gzip takes the digests to half their size, the rest to little.
      // (Wine's WinHTTP undoes no coding, so it asks for none; Windows' own does both.)
      EXPECT_LT(proxy.BytesRelayed(), static_cast<int64_t>(text.size()) / 2);
#endif
    } else {
      // The compressed answer, cut, and then the rest as it is, by Range requests.
      EXPECT_GE(proxy.Connections(), 3);
      EXPECT_NE(server_->AccessLog().find("/gzip/patch/patchinfo.xml 206 "), std::string::npos) << server_->AccessLog();
    }
  }
}

TEST(RetryPauseTest, EachPauseIsDrawnFromTheUpperHalfOfItsStep) {
  RetryPolicy policy;
  policy.firstPause = std::chrono::milliseconds(1000);
  policy.longestPause = std::chrono::milliseconds(16000);
  struct Case {
    int failuresInARow;
    double random;
    int64_t milliseconds;
  };
  const Case cases[] = {
      {1, 0.0, 500}, {1, 0.5, 750}, {1, 0.999, 999}, {2, 0.0, 1000}, {4, 0.5, 6000},
      {5, 1.0, 16000}, {9, 0.0, 8000},  // the longest pause bounds the step
      {1, -3.0, 500}, {1, 7.0, 1000},   // a source outside [0, 1) is held to it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryPause(policy, c.failuresInARow, c.random).count(), c.milliseconds)
        << c.failuresInARow << " " << c.random;
  }
}

TEST_F(HttpFetchTest, ClientsInterruptedTogetherDoNotRetryInStep) {
  // Every connection is answered 503: each client tries four times and pauses three times. The
  // pauses are recorded, not slept.
  FlakyProxy proxy(server_->HttpPort(), 0, 1000);
  const auto pausesOfOneClient = [&](const RetryPolicy& policy) {
    std::vector<int64_t> pauses;
    HttpFetchCallbacks callbacks;
    callbacks.pause = [&pauses](const RetryNotice& notice) {
      // The player is told which try comes next of how many, and why the last one failed.
      EXPECT_EQ(notice.attempt, static_cast<int>(pauses.size()) + 2);
      EXPECT_EQ(notice.attempts, 4);
      EXPECT_NE(notice.reason.find("503"), std::string::npos) << notice.reason;
      pauses.push_back(notice.pause.count());
      return true;
    };
    const std::function<bool()> never = [] { return false; };
    EXPECT_EQ(FetchOverHttp(test::DiskFiles(), test::SystemHttp(), AddressJoin(proxy.Url(), "patch/patch_1.dat"), Out(),
                            HttpFetchOptions(), policy, never, callbacks),
              kDownloadFailed);
    return pauses;
  };
  RetryPolicy policy;
  policy.retriesInARow = 3;
  std::vector<std::vector<int64_t>> clients;
  for (int client = 0; client < 20; ++client) clients.push_back(pausesOfOneClient(policy));
  for (size_t retry = 0; retry < 3; ++retry) {
    const int64_t step = int64_t{1000} << retry;
    std::set<int64_t> distinct;
    for (const std::vector<int64_t>& pauses : clients) {
      ASSERT_EQ(pauses.size(), 3u);
      EXPECT_GE(pauses[retry], step / 2);
      EXPECT_LE(pauses[retry], step);
      distinct.insert(pauses[retry]);
    }
    // Twenty draws from a range of step / 2 milliseconds: nearly all differ, and they spread.
    EXPECT_GE(distinct.size(), 15u) << retry;
    EXPECT_GE(*distinct.rbegin() - *distinct.begin(), step / 5) << retry;
  }
  // The source is the policy's when it names one.
  policy.random = [] { return 0.5; };
  EXPECT_EQ(pausesOfOneClient(policy), (std::vector<int64_t>{750, 1500, 3000}));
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
    HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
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
