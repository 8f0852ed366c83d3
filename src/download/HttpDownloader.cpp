#include "download/HttpDownloader.h"

#include <algorithm>
#include <chrono>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Text.h"
#include "io/FileDigest.h"
#include "io/IStatusView.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

const char* const kUnit = ".\\HttpDownloader";

// Large enough that the copy runs at the speed of the disk, small enough that a stop takes effect
// at once.
constexpr int64_t kCopyBlockSize = 1 << 20;

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  std::string_view p(prefix);
  return text.size() >= p.size() && EqualsIgnoreAsciiCase(std::string_view(text).substr(0, p.size()), p);
}

bool IsNetworkPath(const std::string& address) { return address.size() >= 2 && address[0] == '\\' && address[1] == '\\'; }

// Relative unless it begins with a backslash or names a drive; "/" at the start counts as relative,
// as the workflow's addresses joined to an empty base do.
bool IsRelativeAddress(const std::string& address) {
  // The colon counts only at index 1: "C:\a.bin" is not relative, "data\a.bin" is. An address with
  // a longer scheme would pass as relative too, so Fetch tests for those first.
  return address.empty() || (address[0] != '\\' && !(address.size() >= 2 && address[1] == ':'));
}

// "ftp://", "sftp://": an address of a scheme the worker does not speak. Read as a path below the
// program's folder it would only fail there, naming a file nobody meant.
bool HasOtherScheme(const std::string& address) {
  const size_t colon = address.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = address[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

}  // namespace

HttpDownloader::HttpDownloader(FileSystem& files, HttpTransport* transport) : files_(files), transport_(transport) {}

HttpDownloader::~HttpDownloader() {
  // The registered callback uses this object, so the registration ends before the rest is taken
  // down. The stop then makes the worker leave its loop, so that the join can return.
  wakeOnCancel_.Reset();
  StopDownloads();
  if (worker_.joinable()) worker_.join();
}

void HttpDownloader::SetCancelToken(const CancelToken* cancel) {
  wakeOnCancel_.Reset();
  cancel_ = cancel;
  // The callback only wakes the waiters; they learn of the cancellation by asking Stopped, which
  // reads cancel_.
  if (cancel_ != nullptr) wakeOnCancel_ = cancel_->OnCancel([this] { SignalFileFinished(); });
}

void HttpDownloader::Start(const std::vector<DownloadJob>& jobs) {
  if (worker_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !workerRunning_; })) {
      throw Exception("Downloader is busy.");
    }
    lock.unlock();
    worker_.join();
  }
  if (jobs.empty()) throw Exception("No files to download.");

  jobs_ = jobs;
  results_ = std::make_unique<std::atomic<int32_t>[]>(jobs_.size());
  for (size_t i = 0; i < jobs_.size(); ++i) {
    jobs_[i].result = kDownloadPending;
    results_[i].store(kDownloadPending, std::memory_order_relaxed);
  }
  stop_.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    refusal_.clear();
    failure_.reset();
    workerRunning_ = true;
  }
  try {
    worker_ = std::thread(&HttpDownloader::Work, this);
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    workerRunning_ = false;
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
}

void HttpDownloader::DownloadFile(const std::string& address, const std::string& destination, int64_t maxSize) {
  DownloadJob job{address, destination, kDownloadPending};
  job.maxSize = maxSize;
  Start({job});
}

void HttpDownloader::WaitForWorker() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !workerRunning_; });
}

bool HttpDownloader::HasWorker() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

int32_t HttpDownloader::WaitForFile(const std::string& fileName) { return WaitForFile(fileName, nullptr); }

int32_t HttpDownloader::WaitForFile(const std::string& fileName, const CancelToken* stop) {
  // Registered before the lock is taken: the wake-up takes the lock under the token's own, and
  // the registration ends (below) after the lock is released.
  CancelToken::Registration wakeOnStop;
  if (stop != nullptr) {
    // Taking the lock, even for nothing, keeps the notification from falling between the waiter's
    // check and its sleep. signals_ stays as it is, since the waiter's condition tests stop
    // itself.
    wakeOnStop = stop->OnCancel([this] {
      { std::lock_guard<std::mutex> wake(mutex_); }
      changed_.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) throw Exception("HttpDownloader not started.");
  const std::atomic<int32_t>* result = nullptr;
  for (size_t i = 0; i < jobs_.size(); ++i) {
    // Only the file name is compared, so of two jobs with the same name in different folders the
    // earlier one answers.
    if (FileNameOf(jobs_[i].destination) == fileName) {
      result = &results_[i];
      break;
    }
  }
  for (;;) {
    // The worker publishes a result before it signals under the lock, so a result read here
    // together with the signal count taken under the same lock cannot miss a wake-up.
    if (result != nullptr) {
      int32_t value = result->load(std::memory_order_acquire);
      // Looked at before the stop, so a file that finished keeps its own result even if the work
      // was stopped since.
      if (value != kDownloadPending) return value;
    }
    if (Stopped() || (stop != nullptr && stop->IsCancelled())) return kDownloadCancelled;
    // The count moves for any file: if it is 4 here and another job ends, 5 wakes this waiter,
    // which finds its own result still pending and sleeps again with 5.
    uint64_t seen = signals_;
    changed_.wait(lock, [&] { return signals_ != seen || !workerRunning_ || (stop != nullptr && stop->IsCancelled()); });
    if (!workerRunning_) {
      // Read again, because the worker may have stored this result and ended during the wait.
      int32_t value = result != nullptr ? result->load(std::memory_order_acquire) : kDownloadPending;
      if (value != kDownloadPending) return value;
      // A job the list never reached because the work was stopped was cancelled, not failed.
      return Stopped() ? kDownloadCancelled : kDownloadFailed;
    }
  }
}

void HttpDownloader::StopDownloads() {
  // The flag is set before the signal; the other way round, a waiter could wake, see no stop and
  // go back to sleep.
  stop_.store(true, std::memory_order_release);
  SignalFileFinished();
}

// The index must be below the number of jobs, and Start must have been called before.
int32_t HttpDownloader::Result(size_t index) const { return results_[index].load(std::memory_order_acquire); }

std::vector<DownloadJob> HttpDownloader::Jobs() const {
  std::vector<DownloadJob> jobs = jobs_;
  // The worker writes only to results_, so the copied jobs still say pending until filled in here.
  for (size_t i = 0; i < jobs.size(); ++i) jobs[i].result = Result(i);
  return jobs;
}

void HttpDownloader::SignalFileFinished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted under the lock so that a waiter sees the change either before it sleeps or on
    // waking.
    ++signals_;
  }
  changed_.notify_all();
}

void HttpDownloader::Work() {
  for (size_t i = 0; i < jobs_.size(); ++i) {
    TWK_LOG(Trace, kUnit) << "Downloading file: " << jobs_[i].address;
    int32_t result = Fetch(jobs_[i]);
    results_[i].store(result, std::memory_order_release);
    SignalFileFinished();
    // Later jobs stay pending: if the second of three fails, the results are 1, 2 and 0, and
    // WaitForFile reports the third as failed once the worker has ended.
    if (result != kDownloadDone || Stopped()) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workerRunning_ = false;
  }
  changed_.notify_all();
}

int32_t HttpDownloader::Fetch(const DownloadJob& job) {
  const std::string& address = job.address;
  if (AlreadyComplete(job)) {
    TWK_LOG(Info, kUnit) << "Kept " << ShownPath(job.destination)
                         << " from an earlier run: its size and SHA-256 match.";
    if (listener_ != nullptr) {
      listener_->OnProgress(job.destination, job.expectedSize, job.expectedSize);
      listener_->OnFileDone(job.destination);
    }
    return kDownloadDone;
  }
  if (IsWebAddress(address)) return DownloadToDestination(job);
  if (const std::optional<std::string> source = LocalSourceOf(files_, address)) return CopyToDestination(*source, job);
  TWK_LOG(Error, kUnit) << "Download error, protocol not supported. URL: " << address;
  NoteFailure({DownloadFailureKind::BadAddress, address,
               HasOtherScheme(address) ? "only http://, https:// and file:// are fetched"
                                       : "an absolute local path is no download address",
               0, {}});
  return kDownloadUnsupported;
}

std::optional<std::string> LocalSourceOf(FileSystem& files, const std::string& address) {
  if (IsWebAddress(address)) return std::nullopt;
  if (StartsWithIgnoringCase(address, "file://")) return address.substr(7);
  if (IsNetworkPath(address)) return address;
  if (HasOtherScheme(address)) return std::nullopt;
  if (IsRelativeAddress(address)) return JoinPath(DirectoryOf(files.ProgramPath()), address);
  return std::nullopt;
}

int32_t HttpDownloader::CopyToDestination(const std::string& source, const DownloadJob& job) {
  bool copied = false;
  // The bytes go to a new file beside the destination, renamed over it when complete: whatever
  // is at the destination (a stale file, a link someone planted) is replaced, never written
  // through, and nothing mistakes a partial file for a complete one.
  std::string partial;
  // Why the copy failed, as soon as a step fails.
  std::optional<DownloadFailure> why;
  const auto failed = [&](DownloadFailureKind kind, const std::string& path) {
    if (!why) why = DownloadFailure{kind, job.address, ShownPath(path), 0, LastSystemError()};
  };
  {
    FileOpenMode readMode;
    std::unique_ptr<File> in = files_.OpenFile(source, readMode);
    if (!in) failed(DownloadFailureKind::NoSuchFile, source);
    std::unique_ptr<File> out;
    if (in && job.maxSize >= 0 && in->Size() > job.maxSize) {
      TWK_LOG(Error, kUnit) << ShownPath(source) << " has " << in->Size() << " bytes, more than the " << job.maxSize
                            << " such a file may have.";
      why = DownloadFailure{DownloadFailureKind::WrongFile, job.address,
                            "it has more than the " + std::to_string(job.maxSize) + " bytes such a file may have", 0, {}};
      in.reset();
    }
    if (in) {
      partial = files_.CreateUniqueFile(DirectoryOf(job.destination), "tmp_" + FileNameOf(job.destination) + ".");
      if (partial.empty()) failed(DownloadFailureKind::CannotWrite, DirectoryOf(job.destination));
    }
    FileOpenMode writeMode{FileAccess::Write, FileSharing::None, FileCreation::OpenExisting};
    writeMode.followLinks = false;
    if (!partial.empty()) {
      out = files_.OpenFile(partial, writeMode);
      if (!out) failed(DownloadFailureKind::CannotWrite, partial);
    }
    if (in && out) {
      int64_t total = in->Size();
      int64_t done = 0;
      for (;;) {
        int64_t n = out->CopyFrom(in.get(), kCopyBlockSize);
        if (n < 0) {
          failed(DownloadFailureKind::CannotWrite, job.destination);
          break;
        }
        if (n == 0) {
          copied = true;
          break;
        }
        done += n;
        if (listener_ != nullptr) listener_->OnProgress(job.destination, done, total);
        if (Stopped()) break;
      }
    }
  }
  if (copied && !files_.RenameReplacing(partial, job.destination)) {
    failed(DownloadFailureKind::CannotWrite, job.destination);
    copied = false;
  }
  int32_t result = kDownloadDone;
  if (copied) result = CheckExpected(job, result, std::nullopt);
  if (!copied) {
    if (!partial.empty()) files_.RemoveFile(partial);
    if (Stopped()) {
      result = kDownloadCancelled;
    } else {
      result = kDownloadFailed;
      NoteFailure(why.value_or(DownloadFailure{DownloadFailureKind::Other, job.address, ShownPath(source), 0, {}}));
    }
  }
  if (listener_ != nullptr) listener_->OnFileDone(job.destination);
  return result;
}

int32_t HttpDownloader::DownloadToDestination(const DownloadJob& job) {
  HttpFetchCallbacks callbacks;
  callbacks.progress = [this, &job](int64_t done, int64_t total) {
    if (listener_ != nullptr) listener_->OnProgress(job.destination, done, total);
  };
  callbacks.pause = [this, &job](const RetryNotice& notice) { return PauseUnlessStopped(job.destination, notice); };
  const std::function<bool()> stopped = [this] { return Stopped(); };
  HttpFetchOptions options;
  options.expectedSize = job.expectedSize;
  options.maxSize = job.maxSize;
  options.expectedSha256 = job.expectedSha256;
  // Only bytes that are checked against a stated digest in the end may come from an earlier run.
  options.resumeAcrossRuns = job.expectedSha256.has_value() && job.expectedSize >= 0;
  options.revalidate = job.revalidate;
  Sha256Digest digest{};
  DownloadFailure failure{DownloadFailureKind::Other, job.address, std::string(), 0, {}};
  int32_t result = FetchOverHttp(files_, transport_, job.address, job.destination, options, retryPolicy_, stopped,
                                 callbacks, job.expectedSha256 ? &digest : nullptr, &failure);
  if (result == kDownloadFailed || result == kDownloadUnsupported) NoteFailure(failure);
  result = CheckExpected(job, result, job.expectedSha256 ? std::optional<Sha256Digest>(digest) : std::nullopt);
  if (listener_ != nullptr) listener_->OnFileDone(job.destination);
  return result;
}

bool HttpDownloader::AlreadyComplete(const DownloadJob& job) {
  if (!job.expectedSha256 || job.expectedSize < 0) return false;
  if (files_.FileSize(job.destination) != job.expectedSize) return false;
  const std::optional<FileDigest> found = Sha256OfFile(files_, job.destination);
  return found && found->size == job.expectedSize && found->digest == *job.expectedSha256;
}

int32_t HttpDownloader::CheckExpected(const DownloadJob& job, int32_t result, const std::optional<Sha256Digest>& streamed) {
  if (result != kDownloadDone || (job.expectedSize < 0 && !job.expectedSha256)) return result;
  std::string problem;
  const std::optional<int64_t> size = files_.FileSize(job.destination);
  if (job.expectedSize >= 0 && size != job.expectedSize) {
    problem = "it has " + (size ? std::to_string(*size) : std::string("no")) + " bytes instead of " +
              std::to_string(job.expectedSize);
  } else if (job.expectedSha256) {
    std::optional<Sha256Digest> digest = streamed;
    if (!digest) {
      const std::optional<FileDigest> found = Sha256OfFile(files_, job.destination);
      if (found) digest = found->digest;
    }
    if (!digest) {
      problem = "it cannot be read back";
    } else if (*digest != *job.expectedSha256) {
      problem = "its SHA-256 is " + Sha256Hex(*digest) + " instead of " + Sha256Hex(*job.expectedSha256);
    }
  }
  if (problem.empty()) return result;
  const std::string message = "The downloaded file " + FileNameOf(job.destination) +
                              " is not the one its description states: " + problem + ".";
  TWK_LOG(Error, kUnit) << message << " URL: " << job.address;
  files_.RemoveFile(job.destination);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusal_.empty()) refusal_ = message;
    if (!failure_) failure_ = DownloadFailure{DownloadFailureKind::WrongFile, job.address, problem, 0, {}};
  }
  return kDownloadFailed;
}

std::string HttpDownloader::Refusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusal_;
}

std::optional<DownloadFailure> HttpDownloader::Failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void HttpDownloader::NoteFailure(DownloadFailure failure) {
  TWK_LOG(Error, kUnit) << "Download failed: " << DescribeDownloadFailure(failure);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
}

bool HttpDownloader::PauseUnlessStopped(const std::string& destination, const RetryNotice& notice) {
  using std::chrono::milliseconds;
  const auto end = std::chrono::steady_clock::now() + notice.pause;
  RetryNotice left = notice;
  for (;;) {
    left.pause = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()));
    // Told outside the lock: the listener may take locks of its own (the window's status text).
    if (retryListener_) retryListener_(destination, left);
    if (left.pause.count() == 0) return !Stopped();
    // Wakes when the count of whole seconds left goes down, so that a countdown shows each one.
    const milliseconds slice = left.pause % 1000 != milliseconds(0) ? left.pause % 1000 : milliseconds(1000);
    std::unique_lock<std::mutex> lock(mutex_);
    if (changed_.wait_for(lock, slice, [this] { return Stopped(); })) return false;
  }
}

std::string AddressJoin(const std::string& base, const std::string& name) {
  // The scheme of a file address keeps its slashes; only the path after it takes backslashes.
  if (StartsWithIgnoringCase(base, "file://")) return base.substr(0, 7) + JoinPathWith(base.substr(7), name, '\\');
  // A network base keeps to backslashes; web, relative and empty bases take a slash.
  char separator = IsNetworkPath(base) ? '\\' : '/';
  return JoinPathWith(base, name, separator);
}

}  // namespace twk
