#pragma once

#include <string>

namespace twk {

class DialogBackend;
class Exception;
struct Platform;

// The program from its first step to its last, on the calling thread, which becomes the workflow
// thread: localization, the log ("CorvaneUpdater.log" in the per-user temporary folder) and its
// banner, the arguments, the stored language, the single-instance lock "TarnwickUpdater" and the
// installation's lock file "TarnwickUpdater.lock" (another copy holding either ends the run), then
// tear-down in reverse order; the last record says how the run ended ("Run ended with exit code 1:
// updated to 600100"). Returns the process exit code: 0 after --help or --version (printed before
// anything else happens), -1 when another copy holds the lock or start-up fails.
// Everything the run reaches of the system comes from platform (the composition root's: the
// default platform, or a test program's); its objects must outlive the call.
int RunEntry(const Platform& platform, const std::string& commandLine);

// Logs an Exception that escaped the workflow's run and shows it in an error box: "Corrupt data:"
// and the reason with the corrupt-data and reinstall texts for CorruptInstallation, otherwise an
// Error record and the "An error occurred:" text followed by the message and the system's reason.
// The box goes through dialogs.
void ReportEscapedException(DialogBackend& dialogs, const Exception& exception);

}  // namespace twk
