/*
 * Formats diagnostic records and sends each one either to the innermost capture of the calling
 * thread or to the log file. The file and its path live in one process-wide state guarded by a
 * mutex, while the capture pointer belongs to its thread and needs no lock. Records taken from a
 * capture come back through WriteLogRecords, which goes straight to the file even when a capture
 * is active. Uncaptured records are dropped while no file is open.
 */
#include "log/Log.h"

#include <memory>
#include <mutex>

#include "io/Exception.h"
#include "io/Path.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace twk {
namespace {

// Checked only when the log is opened; the file may grow past it afterwards.
constexpr int64_t kMaximumSizeAtOpen = 5000000;

struct LogState {
  std::mutex mutex;
  std::unique_ptr<File> file;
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

void OpenLog(const std::string& fileName) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A later call keeps the open file and its path, whatever name it passes.
  if (state.file) return;
  FileSystem& fs = *GetPlatform().files;
  std::string folder = fs.TemporaryFolder();
  if (folder.empty()) throw Exception("GetTempPath failed");
  fs.MakeDirectories(folder);
  state.path = JoinPath(folder, fileName);
  std::unique_ptr<File> file = OpenLogFile(fs, state.path, FileCreation::OpenAlways);
  if (!file) return;
  // OpenAlways keeps what earlier runs wrote, so new records must start at the end.
  file->Seek(0, FileSeek::End);
  int64_t size = file->Size();
  // A file of exactly 5000000 bytes is kept. A larger one is closed first, because it was opened
  // without sharing, and then created again empty.
  if (size > kMaximumSizeAtOpen) {
    file.reset();
    file = OpenLogFile(fs, state.path, FileCreation::CreateAlways);
  }
  state.file = std::move(file);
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

void WriteLogRecord(const std::string& unit, const std::string& message, int level, int line) {
  LocalTime t = GetPlatform().clock->Now();
  std::ostringstream record;
  record << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute << ':' << t.second << '.'
         << t.millisecond << ' ' << FileNameOf(unit) << '(' << line << "): " << LevelName(level) << ": " << message
         << "\r\n";
  if (currentCapture != nullptr) {
    currentCapture->records_.push_back(record.str());
    return;
  }
  const std::string text = record.str();
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.file) state.file->Write(text.data(), static_cast<int64_t>(text.size()));
}

void WriteLogRecords(const std::vector<std::string>& records) {
  if (records.empty()) return;
  std::string text;
  for (const std::string& record : records) text += record;
  LogState& state = State();
  // One write under one lock keeps records of other threads from falling between these.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.file) state.file->Write(text.data(), static_cast<int64_t>(text.size()));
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

}  // namespace twk
