#include "base/Log.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>

namespace twk {
namespace {

struct LogState {
  std::mutex mutex;
  LogSink* sink = nullptr;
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

// The unit is a source path in either separator (".\\Main", "updater/Updater"); a record names
// only its last part.
std::string UnitName(const std::string& unit) {
  const size_t slash = unit.find_last_of("\\/");
  return slash == std::string::npos ? unit : unit.substr(slash + 1);
}

void Deliver(const std::vector<std::string>& records) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.sink != nullptr) state.sink->Write(records);
}

}  // namespace

void SetLogSink(LogSink* sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = sink;
}

void WriteLogRecord(const std::string& unit, const std::string& message, int level, int line) {
  std::ostringstream record;
  record << UnitName(unit) << '(' << line << "): " << LevelName(level) << ": " << message << "\r\n";
  if (currentCapture != nullptr) {
    currentCapture->records_.push_back(record.str());
    return;
  }
  Deliver({record.str()});
}

void WriteLogRecords(const std::vector<std::string>& records) {
  // Stamped by the sink as they reach it: the log reads in time order even where the work was
  // done ahead of its turn on another thread.
  if (!records.empty()) Deliver(records);
}

LogCapture::LogCapture() : outer_(currentCapture) { currentCapture = this; }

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
