#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace twk {

// Levels are bit values; the value selects the printed name. There is no filtering.
enum class LogLevel : int { Fatal = 1, Warning = 2, Info = 4, Trace = 8, Error = 16 };

// The process-wide diagnostic log, one line per record ("2011-3-7 9:5:3.045 Main(17): Info: WinMain
// Enter\r\n"). Records are formatted here and handed to the sink in force, which stamps them with
// the time and stores them (log/LogFile keeps them in a file). Thread-safe: the sink receives each
// batch of records under a lock, as one write. Logging never fails for its callers; without a sink,
// records are dropped.

// Where records go. Write is called under the log's lock, with records that end in "\r\n" and carry
// no time yet; the sink puts the time now before each.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const std::vector<std::string>& records) = 0;
};

// Makes sink the one that receives records from now on (nullptr: records are dropped). The sink
// must outlive its use; the log never destroys it.
void SetLogSink(LogSink* sink);

// Formats one record and hands it to the sink. level is the raw value, so that a value outside the
// table prints an empty level name.
void WriteLogRecord(const std::string& unit, const std::string& message, int level, int line);

// Keeps the records written on the thread that made it, from then until it goes, instead of writing
// them: work done out of order on several threads is logged in the order it would have been done
// one piece after the other, by handing each piece's records to WriteLogRecords when every earlier
// piece's are written. Each record is formatted when it is made and stamped with the time when it
// is written, so that the file stays in time order. Captures nest on a thread; the innermost keeps
// the records.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records kept so far, in the order they were made, without their time; the capture goes on
  // empty.
  std::vector<std::string> Take();

 private:
  friend void WriteLogRecord(const std::string&, const std::string&, int, int);
  std::vector<std::string> records_;
  LogCapture* outer_;
};

// Hands records a LogCapture took to the sink, in their order, as one write.
void WriteLogRecords(const std::vector<std::string>& records);

// Collects one message and writes it as one record when it goes out of scope.
class LogStatement {
 public:
  LogStatement(LogLevel level, const char* unit, int line) : level_(static_cast<int>(level)), unit_(unit), line_(line) {}
  ~LogStatement() { WriteLogRecord(unit_, stream_.str(), level_, line_); }
  LogStatement(const LogStatement&) = delete;
  LogStatement& operator=(const LogStatement&) = delete;

  std::ostringstream& Stream() { return stream_; }

 private:
  int level_;
  const char* unit_;
  int line_;
  std::ostringstream stream_;
};

// Logs one phase of a run: "<name>: started" when made and "<name>: done in 1.234 s" (or "ended
// by a failure after ...", when an exception unwinds it) when it goes, at level Info; line is the
// source line both records name (LogPhase phase(kUnit, __LINE__, "Update")).
class LogPhase {
 public:
  LogPhase(const char* unit, int line, std::string name);
  ~LogPhase();
  LogPhase(const LogPhase&) = delete;
  LogPhase& operator=(const LogPhase&) = delete;

 private:
  const char* unit_;
  int line_;
  std::string name_;
  int64_t startMilliseconds_;
  int uncaught_;
};

}  // namespace twk

// TWK_LOG(Info, ".\\Main") << "WinMain Enter";
#define TWK_LOG(level, unit) ::twk::LogStatement(::twk::LogLevel::level, unit, __LINE__).Stream()
