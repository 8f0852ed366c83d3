#include "download/HttpDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

#include "base/Exception.h"
#include "base/Log.h"
#include "fakes/ForwardingFileSystem.h"
#include "fakes/SystemErrors.h"
#include "fakes/TempDir.h"
#include "io/CancelToken.h"
#include "io/IStatusView.h"
#include "log/LogFile.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Reads a whole file in one go (the copies here run to many megabytes).
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Records what the worker reports; onProgress runs on the worker thread inside the copy.
class RecordingView final : public IStatusView {
 public:
  struct Progress {
    std::string file;
    int64_t done, total;
  };
  std::function<void()> onProgress;

  void OnFileProgress(const std::string&, int32_t) override {}
  void OnProgress(const std::string& file, int64_t done, int64_t total) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.push_back({file, done, total});
    }
    if (onProgress) onProgress();
  }
  void OnFileDone(const std::string& file) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.push_back(file);
  }
  std::vector<Progress> ProgressReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<std::string> DoneReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

 private:
  std::mutex mutex_;
  std::vector<Progress> progress_;
  std::vector<std::string> done_;
};

// The real file system, with the program's folder and the temporary folder moved into a test folder.
class RelocatedFileSystem final : public test::ForwardingFileSystem {
 public:
  RelocatedFileSystem(FileSystem* real, std::string folder) : ForwardingFileSystem(real), folder_(std::move(folder)) {}
  std::string TemporaryFolder() override { return folder_; }
  std::string ProgramPath() override { return folder_ + "/program/twk-updater"; }

 private:
  std::string folder_;
};

class HttpDownloaderTest : public ::testing::Test {
 protected:
  HttpDownloaderTest() : files_(&test::DiskFiles(), dir_.Path()) {}

  // A source file of size bytes under src/, returned as a file address.
  std::string Source(const std::string& name, size_t size) {
    // A pattern whose period is prime to the block size, so a misplaced block shows.
    std::string bytes;
    for (int i = 0; i < 4093; ++i) bytes += static_cast<char>(i * 131 + static_cast<int>(size));
    while (bytes.size() < size) bytes += bytes;
    bytes.resize(size);
    WriteFileBytes(dir_.File("src/" + name), bytes);
    return "file://" + dir_.File("src/" + name);
  }
  std::string Destination(const std::string& name) {
    std::filesystem::create_directories(dir_.File("out"));
    return dir_.File("out/" + name);
  }

  TempDir dir_;
  RelocatedFileSystem files_;
};

TEST_F(HttpDownloaderTest, CopiesInOrderAndReportsBytesAndEnds) {
  RecordingView view;
  HttpDownloader downloader(files_, test::SystemHttp());
  downloader.SetListener(&view);
  const size_t kSize = 3 * (1 << 20) + 5;
  downloader.Start({{Source("a.bin", kSize), Destination("a.bin")}, {Source("b.bin", 0), Destination("b.bin")}});
  EXPECT_EQ(downloader.WaitForFile("b.bin"), kDownloadDone);
  EXPECT_EQ(downloader.WaitForFile("a.bin"), kDownloadDone);
  downloader.WaitForWorker();

  EXPECT_EQ(ReadFileBytes(Destination("a.bin")), ReadFileBytes(dir_.File("src/a.bin")));
  EXPECT_EQ(ReadFileBytes(Destination("b.bin")), "");
  std::vector<RecordingView::Progress> progress = view.ProgressReports();
  // One report a block of at most 1 MiB, growing to the size; nothing for the empty file.
  ASSERT_GE(progress.size(), 4u);
  int64_t previous = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.file, Destination("a.bin"));
    EXPECT_EQ(p.total, static_cast<int64_t>(kSize));
    EXPECT_GT(p.done, previous);
    EXPECT_LE(p.done - previous, 1 << 20);
    previous = p.done;
  }
  EXPECT_EQ(previous, static_cast<int64_t>(kSize));
  EXPECT_EQ(view.DoneReports(), (std::vector<std::string>{Destination("a.bin"), Destination("b.bin")}));
}

// A download is written to a new file and renamed into place: a link at the destination is
// replaced, never written through, and a stopped copy leaves neither a partial file nor the old one
// half overwritten.
TEST_F(HttpDownloaderTest, ADownloadReplacesWhatIsAtTheDestinationAndNeverWritesThroughALink) {
  WriteFileBytes(dir_.File("victim"), "keep");
#ifndef _WIN32  // Wine makes no symbolic links
  std::filesystem::create_symlink(dir_.File("victim"), Destination("patchinfo.xml"));
#endif
  WriteFileBytes(Destination("stale.bin"), "old");
  HttpDownloader downloader(files_, test::SystemHttp());
  downloader.Start({{Source("patchinfo.xml", 100), Destination("patchinfo.xml")}, {Source("stale.bin", 5), Destination("stale.bin")}});
  downloader.WaitForWorker();
  EXPECT_EQ(downloader.Result(0), kDownloadDone);
  EXPECT_EQ(test::ReadFileBytes(dir_.File("victim")), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(Destination("patchinfo.xml")));
  EXPECT_EQ(ReadFileBytes(Destination("patchinfo.xml")), ReadFileBytes(dir_.File("src/patchinfo.xml")));
  EXPECT_EQ(ReadFileBytes(Destination("stale.bin")), ReadFileBytes(dir_.File("src/stale.bin")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.File("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"patchinfo.xml", "stale.bin"}));
}

TEST_F(HttpDownloaderTest, AFailedJobEndsTheList) {
  RecordingView view;
  HttpDownloader downloader(files_, test::SystemHttp());
  downloader.SetListener(&view);
  downloader.Start({{Source("a", 10), Destination("a")},
                    {"file://" + dir_.File("src/missing"), Destination("b")},
                    {Source("c", 10), Destination("c")}});
  EXPECT_EQ(downloader.WaitForFile("c"), kDownloadFailed);
  downloader.WaitForWorker();
  EXPECT_EQ(downloader.Result(0), kDownloadDone);
  EXPECT_EQ(downloader.Result(1), kDownloadFailed);
  EXPECT_EQ(downloader.Result(2), kDownloadPending);
  EXPECT_EQ(downloader.WaitForFile("b"), kDownloadFailed);
  EXPECT_FALSE(std::filesystem::exists(Destination("c")));
  EXPECT_EQ(view.DoneReports().size(), 2u);
  // A name that matches no job is waited for until the worker has ended.
  EXPECT_EQ(downloader.WaitForFile("nothing-like-it"), kDownloadFailed);
}

// The owner's stop and the run's cancel token end the work the same way.
enum class StopBy { Owner, CancelToken };

// Stops downloader the given way.
void Stop(HttpDownloader& downloader, CancelToken& cancel, StopBy how) {
  if (how == StopBy::Owner) {
    downloader.StopDownloads();
  } else {
    cancel.Cancel();
  }
}

TEST_F(HttpDownloaderTest, StopDuringALargeCopyCancelsWithinOneBlock) {
  for (StopBy how : {StopBy::Owner, StopBy::CancelToken}) {
    SCOPED_TRACE(how == StopBy::Owner ? "StopDownloads" : "cancel token");
    // Everything the worker touches is declared before the downloader, which joins it when it goes.
    CancelToken cancel;
    RecordingView view;
    std::promise<void> firstBlock;
    std::promise<void> stopped;
    std::shared_future<void> stoppedFuture = stopped.get_future().share();
    bool first = true;
    view.onProgress = [&] {
      if (!first) return;
      first = false;
      firstBlock.set_value();
      stoppedFuture.wait();
    };
    HttpDownloader downloader(files_, test::SystemHttp());
    downloader.SetListener(&view);
    downloader.SetCancelToken(&cancel);
    downloader.Start({{Source("big", 16 << 20), Destination("big")}, {Source("next", 10), Destination("next")}});
    firstBlock.get_future().wait();
    Stop(downloader, cancel, how);
    stopped.set_value();

    EXPECT_EQ(downloader.WaitForFile("big"), kDownloadCancelled);
    downloader.WaitForWorker();
    EXPECT_EQ(downloader.Result(1), kDownloadPending);
    EXPECT_EQ(downloader.WaitForFile("next"), kDownloadCancelled);
    EXPECT_EQ(view.ProgressReports().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Destination("big")));
  }
}

TEST_F(HttpDownloaderTest, StopWakesAWaiterWhileTheWorkerRuns) {
  for (StopBy how : {StopBy::Owner, StopBy::CancelToken}) {
    SCOPED_TRACE(how == StopBy::Owner ? "StopDownloads" : "cancel token");
    CancelToken cancel;
    RecordingView view;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    view.onProgress = [&] { released.wait(); };
    HttpDownloader downloader(files_, test::SystemHttp());
    downloader.SetListener(&view);
    downloader.SetCancelToken(&cancel);
    downloader.Start({{Source("big", 2 << 20), Destination("big")}});
    std::future<int32_t> waiter = std::async(std::launch::async, [&] { return downloader.WaitForFile("unknown"); });
    // Time for the waiter to block, so that the stop has to wake it rather than be seen on entry.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    Stop(downloader, cancel, how);
    EXPECT_EQ(waiter.get(), kDownloadCancelled);
    release.set_value();
  }
}

// A waiter's own stop ends its wait alone: the download goes on and other waiters still get it.
TEST_F(HttpDownloaderTest, AWaitersStopEndsOnlyThatWait) {
  RecordingView view;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  view.onProgress = [&] { released.wait(); };
  HttpDownloader downloader(files_, test::SystemHttp());
  downloader.SetListener(&view);
  downloader.Start({{Source("big", 2 << 20), Destination("big")}});
  CancelToken stop;
  std::future<int32_t> waiter = std::async(std::launch::async, [&] { return downloader.WaitForFile("big", &stop); });
  // Time for the waiter to block, so that the stop has to wake it rather than be seen on entry.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  stop.Cancel();
  EXPECT_EQ(waiter.get(), kDownloadCancelled);
  EXPECT_EQ(downloader.WaitForFile("big", &stop), kDownloadCancelled);
  release.set_value();
  EXPECT_EQ(downloader.WaitForFile("big"), kDownloadDone);
}

// The owner's stop holds for one list; the run's cancel holds for every later one.
TEST_F(HttpDownloaderTest, ACancelledTokenStopsEveryLaterList) {
  CancelToken cancel;
  RecordingView view;
  HttpDownloader downloader(files_, test::SystemHttp());
  downloader.SetListener(&view);
  downloader.SetCancelToken(&cancel);
  downloader.Start({{Source("a", 10), Destination("a")}});
  downloader.StopDownloads();
  downloader.WaitForWorker();
  downloader.Start({{Source("b", 10), Destination("b")}});
  EXPECT_EQ(downloader.WaitForFile("b"), kDownloadDone);
  cancel.Cancel();
  downloader.Start({{Source("c", 10), Destination("c")}});
  EXPECT_EQ(downloader.WaitForFile("c"), kDownloadCancelled);
  downloader.WaitForWorker();
  EXPECT_FALSE(std::filesystem::exists(Destination("c")));
}

TEST_F(HttpDownloaderTest, StartRefusesWhileBusyAndWithNothingToDo) {
  RecordingView view;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  HttpDownloader downloader(files_, test::SystemHttp());
  try {
    downloader.WaitForFile("a");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "HttpDownloader not started.");
  }
  try {
    downloader.Start({});
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No files to download.");
  }

  downloader.SetListener(&view);
  view.onProgress = [&] { released.wait(); };
  const std::string first = Source("first", 100);
  downloader.Start({{first, Destination("first")}});
  try {
    downloader.Start({{Source("second", 1), Destination("second")}});
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Downloader is busy.");
  }
  ASSERT_EQ(downloader.Jobs().size(), 1u);
  EXPECT_EQ(downloader.Jobs()[0].address, first);
  release.set_value();
  EXPECT_EQ(downloader.WaitForFile("first"), kDownloadDone);

  // Once the worker has ended, a new Start replaces the list.
  view.onProgress = nullptr;
  downloader.WaitForWorker();
  downloader.DownloadFile(Source("second", 1), Destination("second"));
  downloader.WaitForWorker();
  ASSERT_EQ(downloader.Jobs().size(), 1u);
  EXPECT_EQ(downloader.Result(0), kDownloadDone);
}

TEST_F(HttpDownloaderTest, AddressKinds) {
  WriteFileBytes(dir_.File("program/version.txt"), "600100");
  WriteFileBytes(dir_.File("program/patch_581582_600100/patchinfo.xml"), "<PatchInfo/>");
  WriteFileBytes(dir_.File("src/upper.txt"), "upper");
  std::string backslashed = dir_.File("src/upper.txt");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    std::string address;
    int32_t result;
    const char* contents;
  };
  const Case cases[] = {
      {"version.txt", kDownloadDone, "600100"},
      {"/patch_581582_600100/patchinfo.xml", kDownloadDone, "<PatchInfo/>"},
      {"FILE://" + dir_.File("src/upper.txt"), kDownloadDone, "upper"},
#ifndef _WIN32
      // A network path: two backslashes and the rest; "//" names the root folder here (Wine
      // serves no network shares, so Windows has no such case here).
      {"\\" + backslashed, kDownloadDone, "upper"},
#endif
      {"C:\\data\\version.txt", kDownloadUnsupported, nullptr},
      {backslashed, kDownloadUnsupported, nullptr},
  };
  OpenLog(files_, test::SystemClock(), "downloader-test.log");
  for (const Case& c : cases) {
    HttpDownloader downloader(files_, test::SystemHttp());
    std::filesystem::remove(Destination("got"));
    downloader.DownloadFile(c.address, Destination("got"));
    downloader.WaitForWorker();
    EXPECT_EQ(downloader.Result(0), c.result) << c.address;
    if (c.contents != nullptr) {
      EXPECT_EQ(ReadFileBytes(Destination("got")), c.contents) << c.address;
    }
  }
  CloseLog();
  std::string log = ReadFileBytes(dir_.File("downloader-test.log"));
  EXPECT_NE(log.find("HttpDownloader("), std::string::npos);
  EXPECT_NE(log.find("Trace: Downloading file: version.txt"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: Download error, protocol not supported. URL: C:\\data\\version.txt"), std::string::npos)
      << log;
}

TEST_F(HttpDownloaderTest, FailedCopyIsLogged) {
  OpenLog(files_, test::SystemClock(), "downloader-test.log");
  HttpDownloader downloader(files_, test::SystemHttp());
  downloader.DownloadFile(Source("a", 1), dir_.File("no-such-folder/a"));
  downloader.WaitForWorker();
  CloseLog();
  EXPECT_EQ(downloader.Result(0), kDownloadFailed);
  // The log and the failure say what failed and why, in the system's words.
  const std::string log = ReadFileBytes(dir_.File("downloader-test.log"));
  EXPECT_NE(log.find("Error: Download failed: the file cannot be written ("), std::string::npos) << log;
  EXPECT_NE(log.find("no-such-folder: " + test::MissingFolderReason() + "): file://"), std::string::npos) << log;
  ASSERT_TRUE(downloader.Failure().has_value());
  EXPECT_EQ(downloader.Failure()->kind, DownloadFailureKind::CannotWrite);
  EXPECT_EQ(downloader.Failure()->cause.kind, SystemErrorKind::NotFound);

  // A source that is not there is no such file.
  downloader.DownloadFile("file://" + dir_.File("missing"), dir_.File("b"));
  downloader.WaitForWorker();
  ASSERT_TRUE(downloader.Failure().has_value());
  EXPECT_EQ(downloader.Failure()->kind, DownloadFailureKind::NoSuchFile);
}

TEST(AddressJoinTest, SeparatorFollowsTheBase) {
  struct Case {
    const char* base;
    const char* name;
    const char* address;
  };
  const Case cases[] = {
      {"", "patch_581582_600100", "/patch_581582_600100"},
      {"", "\\patch\\patchinfo.xml", "/patch/patchinfo.xml"},
      {"http://host/files/", "/a\\b", "http://host/files/a/b"},
      {"\\\\server\\share/", "a/b", "\\\\server\\share\\a\\b"},
      {"FILE://C:/data/", "a/b", "FILE://C:\\data\\a\\b"},
      {"file:///srv/patches", "p", "file://\\srv\\patches\\p"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressJoin(c.base, c.name), c.address) << c.base << " + " << c.name;
}

}  // namespace
}  // namespace twk
