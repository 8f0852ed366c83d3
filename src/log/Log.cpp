#include "log/Log.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "io/Exception.h"
#include "io/Path.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace twk {
namespace {

// Checked only when the log is opened; the file may grow past it afterwards.
constexpr int64_t kMaximumSizeAtOpen = 5000000;

struct LogState {
  std::mutex mutex;
  std::unique_ptr<File> file;
  Clock* clock = nullptr;
  std::string path;
};

// The capture of the calling thread, if any.
thread_local LogCapture* currentCapture = nullptr;

LogState& State() {
  static LogState* state = new LogState();  // never destroyed: threads may log during exit
  return *state;
}

const char* LevelName(int level) {
  switch (level) {
    case 1: return "Fatal";
    case 2: return "Warning";
    case 4: return "Info";
    case 8: return "Trace";
    case 16: return "Error";
    default: return "";
  }
}

std::unique_ptr<File> OpenLogFile(FileSystem& fs, const std::string& path, FileCreation creation) {
  FileOpenMode mode{FileAccess::Write, FileSharing::None, creation};
  mode.followLinks = false;
  mode.ownRegularFile = true;
  return fs.OpenFile(path, mode);
}

}  // namespace

void OpenLog(FileSystem& fs, Clock& clock, const std::string& fileName) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.file) return;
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
  }
  state.file = std::move(file);
  state.clock = &clock;
}

void CloseLog() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.file.reset();
}

std::string LogFilePath() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.path;
}

namespace {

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

// Writes the records, each after one stamp of the time now, when the log is open.
void WriteStamped(const std::string* records, size_t count) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.file) return;
  const std::string stamp = TimeStamp(*state.clock);
  std::string text;
  for (size_t i = 0; i < count; ++i) text += stamp + records[i];
  state.file->Write(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace

void WriteLogRecord(const std::string& unit, const std::string& message, int level, int line) {
  std::ostringstream record;
  record << FileNameOf(unit) << '(' << line << "): " << LevelName(level) << ": " << message << "\r\n";
  if (currentCapture != nullptr) {
    currentCapture->records_.push_back(record.str());
    return;
  }
  const std::string text = record.str();
  WriteStamped(&text, 1);
}

void WriteLogRecords(const std::vector<std::string>& records) {
  if (records.empty()) return;
  // Stamped now, when they reach the file: the log reads in time order even where the work was
  // done ahead of its turn on another thread.
  WriteStamped(records.data(), records.size());
}

LogCapture::LogCapture() : outer_(currentCapture) { currentCapture = this; }

// Puts back the capture that was active before, so captures must end on the thread that made them,
// the innermost first.
LogCapture::~LogCapture() { currentCapture = outer_; }

std::vector<std::string> LogCapture::Take() {
  std::vector<std::string> records;
  records.swap(records_);
  return records;
}

namespace {

int64_t MonotonicMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LogPhase::LogPhase(const char* unit, int line, std::string name)
    : unit_(unit),
      line_(line),
      name_(std::move(name)), startMilliseconds_(MonotonicMilliseconds()), uncaught_(std::uncaught_exceptions()) {
  WriteLogRecord(unit_, name_ + ": started", static_cast<int>(LogLevel::Info), line_);
}

LogPhase::~LogPhase() {
  const int64_t elapsed = MonotonicMilliseconds() - startMilliseconds_;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%03lld s", static_cast<long long>(elapsed / 1000),
                static_cast<long long>(elapsed % 1000));
  const bool failed = std::uncaught_exceptions() > uncaught_;
  WriteLogRecord(unit_, name_ + (failed ? ": ended by a failure after " : ": done in ") + seconds,
                 static_cast<int>(LogLevel::Info), line_);
}

}  // namespace twk
