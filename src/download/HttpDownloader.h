#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Sha256.h"
#include "download/DownloadFailure.h"
#include "download/HttpFetch.h"
#include "io/CancelToken.h"

namespace twk {

class FileSystem;
class HttpTransport;
class IStatusView;

// Result of one download job.
enum DownloadResult : int32_t {
  kDownloadPending = 0,      // not fetched yet, or the list ended before it
  kDownloadDone = 1,         // the file is complete at its destination
  kDownloadFailed = 2,       // the copy did not succeed
  kDownloadCancelled = 3,    // the work was stopped during the transfer
  kDownloadUnsupported = 5,  // an absolute local path that is neither a file address nor a network path,
                             // or an address of another scheme (ftp://)
};

struct DownloadJob {
  std::string address;      // "http://" or "https://" and the rest of a web address, "file://" and a
                            // path, a network path ("\\server\share\..."), or a path relative to the
                            // program's folder
  std::string destination;  // the local file to create or overwrite; its folder must exist
  int32_t result = kDownloadPending;
  // What the file must be, when known (a description states it): a file of another size or
  // SHA-256 fails its job, is removed, and Refusal() says why. A destination that already holds
  // exactly these bytes (from an earlier, interrupted run) is kept and not fetched again.
  int64_t expectedSize = -1;
  std::optional<Sha256Digest> expectedSha256 = std::nullopt;
  // The most bytes the file may have (a small file from outside); a larger one fails its job.
  int64_t maxSize = -1;
  // A web download into a destination that an earlier job with this flag filled from the same
  // address keeps it when the server says its copy has not changed (see HttpFetchOptions).
  bool revalidate = false;
};

// Fetches an ordered list of files on a worker thread of its own while the caller goes on. Each file
// is copied or downloaded in large blocks (never held whole in memory); the listener hears the bytes
// of each file and its end. The first job that is not done ends the list. Web addresses go through
// the platform's HTTP transport and are resumed after a dropped connection or a server error as
// the retry policy allows; copies of files are not retried. A web download whose size and SHA-256
// are stated keeps what arrived when it does not finish, and a later job for the same file, in
// this run or a later one, goes on from there (see HttpFetchOptions::resumeAcrossRuns).
//
// The work stops when the owner calls StopDownloads (for this list only: the next Start runs again)
// or when the run's cancel token is cancelled (for good).
//
// Threads: Start, DownloadFile, SetCancelToken and the destructor are called by the owner.
// WaitForFile, WaitForWorker, Result and Jobs may be called from any thread while the worker runs;
// StopDownloads from any thread at any time; the token may be cancelled from any thread. The
// listener is called on the worker thread.
//
// Files are read and written through files (from the worker thread too); web addresses are
// fetched through transport, and fail as unsupported when there is none. Neither is owned; both
// must outlive the downloader.
class HttpDownloader {
 public:
  HttpDownloader(FileSystem& files, HttpTransport* transport);
  // Stops the work and waits for the worker to end.
  virtual ~HttpDownloader();
  HttpDownloader(const HttpDownloader&) = delete;
  HttpDownloader& operator=(const HttpDownloader&) = delete;

  // The status view that receives OnProgress and OnFileDone; not owned, may be null. Set it before
  // Start.
  void SetListener(IStatusView* listener) { listener_ = listener; }
  // How web downloads are resumed; set it before Start.
  void SetRetryPolicy(const RetryPolicy& policy) { retryPolicy_ = policy; }
  // Hears, on the worker thread, each pause before a web download is tried again: once a second
  // with the destination and what is left of the pause, and once more with no pause left as the
  // next try begins. Set it before Start.
  using RetryListener = std::function<void(const std::string& destination, const RetryNotice& notice)>;
  void SetRetryListener(RetryListener listener) { retryListener_ = std::move(listener); }

  // The run's cancel token; not owned, may be null, must outlive the downloader. Set it before
  // Start. Its cancel stops the work as StopDownloads does and wakes every waiter.
  void SetCancelToken(const CancelToken* cancel);

  // Replaces the job list with jobs (results reset to pending), clears the stop flag and starts the
  // worker. Throws Exception "Downloader is busy." when the previous worker does not end within
  // 100 ms (the old list stays), and "No files to download." for an empty list. When no thread can
  // be started, no worker exists and every job stays pending.
  void Start(const std::vector<DownloadJob>& jobs);

  // Start with the single job (address, destination, at most maxSize bytes when not negative).
  void DownloadFile(const std::string& address, const std::string& destination, int64_t maxSize = -1);

  // Waits without a time limit until the worker of the last Start has ended; returns at once when
  // there is none.
  void WaitForWorker();

  // Whether a worker was started by the last Start (it may have ended since).
  bool HasWorker() const;

  // Waits until the first job whose destination has fileName as its file name has a result, and
  // returns it. When the worker ends with that job still pending (also when no job matches), returns
  // kDownloadCancelled if the work was stopped and kDownloadFailed otherwise; when the work is
  // stopped while the worker still runs, returns kDownloadCancelled. Throws Exception
  // "HttpDownloader not started." when there is no worker.
  int32_t WaitForFile(const std::string& fileName);
  // The same, and returns kDownloadCancelled as soon as stop (when given; not owned) is cancelled,
  // while the work goes on for the other waiters: a waiter whose file is no longer needed leaves
  // without stopping the downloads.
  int32_t WaitForFile(const std::string& fileName, const CancelToken* stop);

  // Sets the stop flag and wakes every waiter. The copy in progress ends within one block.
  void StopDownloads();
  // The stop flag is set or the cancel token cancelled.
  bool Stopped() const {
    return stop_.load(std::memory_order_acquire) || (cancel_ != nullptr && cancel_->IsCancelled());
  }

  // Why the first job refused for not being the file its description states failed (empty when
  // none was).
  std::string Refusal() const;
  // Why the job that ended the last Start's list failed, or nothing when none failed.
  std::optional<DownloadFailure> Failure() const;

  // The result of job index of the last Start.
  int32_t Result(size_t index) const;
  // The jobs of the last Start with their current results.
  std::vector<DownloadJob> Jobs() const;

 private:
  void Work();
  int32_t Fetch(const DownloadJob& job);
  int32_t CopyToDestination(const std::string& source, const DownloadJob& job);
  int32_t DownloadToDestination(const DownloadJob& job);
  // Keeps failure as the list's (the first one only) and logs it.
  void NoteFailure(DownloadFailure failure);
  // Checks a fetched file against the job's expectations; on a mismatch removes it and records why.
  int32_t CheckExpected(const DownloadJob& job, int32_t result, const std::optional<Sha256Digest>& streamed);
  // Whether the destination already holds the expected bytes.
  bool AlreadyComplete(const DownloadJob& job);
  // Waits for notice.pause or until the work is stopped, telling the retry listener; false when
  // it was stopped.
  bool PauseUnlessStopped(const std::string& destination, const RetryNotice& notice);
  void SignalFileFinished();

  FileSystem& files_;
  HttpTransport* transport_;
  std::atomic<bool> stop_{false};
  const CancelToken* cancel_ = nullptr;
  IStatusView* listener_ = nullptr;
  RetryPolicy retryPolicy_;
  RetryListener retryListener_;

  // Fixed while a worker runs; results are written by the worker only.
  std::vector<DownloadJob> jobs_;
  std::unique_ptr<std::atomic<int32_t>[]> results_;

  // Guards the fields below; the condition is the file-finished event and the worker's end.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t signals_ = 0;
  std::string refusal_;
  std::optional<DownloadFailure> failure_;
  bool workerRunning_ = false;
  bool started_ = false;

  std::thread worker_;
  // Wakes the waiters when the token is cancelled; ended first in the destructor.
  CancelToken::Registration wakeOnCancel_;
};

// Joins base and name into a download address: with "\" when base begins (in any case) with
// "file://" or with two backslashes, with "/" otherwise; see JoinPathWith. An empty base gives the
// separator followed by name, which the worker reads as relative to the program's folder.
// The local file an address that is not a web address names: "file://" and a path, a network
// path, or a path relative to the program's folder (files' ProgramPath). Nothing for a web address
// or an address of an unsupported kind.
std::optional<std::string> LocalSourceOf(FileSystem& files, const std::string& address);

std::string AddressJoin(const std::string& base, const std::string& name);

}  // namespace twk
