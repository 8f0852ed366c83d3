#include "log/LogFile.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/Exception.h"
#include "base/Log.h"
#include "io/Path.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace twk {
namespace {

constexpr int64_t kMaximumSizeAtOpen = 5000000;

std::unique_ptr<File> OpenLogFile(FileSystem& fs, const std::string& path, FileCreation creation) {
  FileOpenMode mode{FileAccess::Write, FileSharing::None, creation};
  mode.followLinks = false;
  mode.ownRegularFile = true;
  return fs.OpenFile(path, mode);
}

// "2011-3-7 9:5:3.045 ": the fields without leading zeros, as the log has always been read, but
// the milliseconds in three digits, so that ".45" is not read as 450 ms.
std::string TimeStamp(Clock& clock) {
  const LocalTime t = clock.Now();
  char milliseconds[8];
  std::snprintf(milliseconds, sizeof milliseconds, "%03d", static_cast<int>(t.millisecond % 1000));
  std::ostringstream stamp;
  stamp << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second << '.'
        << milliseconds << ' ';
  return stamp.str();
}

class FileSink final : public LogSink {
 public:
  FileSink(std::unique_ptr<File> file, Clock& clock) : file_(std::move(file)), clock_(clock) {}

  void Write(const std::vector<std::string>& records) override {
    const std::string stamp = TimeStamp(clock_);
    std::string text;
    for (const std::string& record : records) text += stamp + record;
    file_->Write(text.data(), static_cast<int64_t>(text.size()));
  }

 private:
  std::unique_ptr<File> file_;
  Clock& clock_;
};

struct LogFileState {
  std::mutex mutex;
  std::unique_ptr<FileSink> sink;
  std::string path;
};

LogFileState& State() {
  static LogFileState* state = new LogFileState();  // never destroyed: threads may log during exit
  return *state;
}

}  // namespace

void OpenLog(FileSystem& fs, Clock& clock, const std::string& fileName) {
  LogFileState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sink) return;
  std::string folder = fs.TemporaryFolder();
  if (folder.empty()) throw Exception("GetTempPath failed");
  fs.MakeDirectories(folder);
  state.path = JoinPath(folder, fileName);
  std::unique_ptr<File> file = OpenLogFile(fs, state.path, FileCreation::OpenAlways);
  if (!file) return;
  file->Seek(0, FileSeek::End);
  int64_t size = file->Size();
  if (size > kMaximumSizeAtOpen) {
    file.reset();
    file = OpenLogFile(fs, state.path, FileCreation::CreateAlways);
    if (!file) return;
  }
  state.sink = std::make_unique<FileSink>(std::move(file), clock);
  SetLogSink(state.sink.get());
}

void CloseLog() {
  LogFileState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  SetLogSink(nullptr);
  state.sink.reset();
}

std::string LogFilePath() {
  LogFileState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.path;
}

}  // namespace twk
