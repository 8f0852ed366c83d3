#pragma once

#include <string>

namespace twk {

class Exception;

// The program from its first step to its last, on the calling thread, which becomes the workflow
// thread: localization, the log ("CorvaneUpdater.log" in the per-user temporary folder) and its
// banner, the arguments, the stored language, the single-instance lock "TarnwickUpdater" and the
// installation's lock file "TarnwickUpdater.lock" (another copy holding either ends the run), then
// tear-down in reverse order. Returns the process exit code: -1 when another copy holds the lock
// or start-up fails.
int RunEntry(const std::string& commandLine);

// Logs an Exception that escaped the workflow's run and shows it in an error box: "Corrupt data."
// with the corrupt-data and reinstall texts for CorruptInstallation, otherwise a Fatal record and
// the "An error occurred:" text followed by the exception's own message.
void ReportEscapedException(const Exception& exception);

}  // namespace twk
