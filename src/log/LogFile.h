#pragma once

#include <string>

namespace twk {

class Clock;
class FileSystem;

// The log's file: one in the per-user temporary folder, started afresh when it has grown past
// 5 MB. While it is open it is the log's sink (base/Log), and each record is stamped there with
// the local time it reaches the file.

// Opens the log file in the temporary folder of files unless one is open already; its records are
// stamped with the time clock tells. Both must stay alive until CloseLog (the platform's do).
// Throws Exception "GetTempPath failed" when there is no temporary folder; when the file cannot be
// opened, records are dropped.
void OpenLog(FileSystem& files, Clock& clock, const std::string& fileName);
void CloseLog();
// The full path of the log file as last opened (empty before).
std::string LogFilePath();

}  // namespace twk
