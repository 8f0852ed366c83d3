#pragma once

#include <string>

namespace twk {

// Starting other programs and a few file chores of the workflow. Programs are never started
// through a shell: the argument text is split by the program's own command-line splitter and each
// token reaches the program as one argument. Paths may use "\" or "/".

// Starts program with the arguments in arguments, in the program's folder. With an empty program,
// the first token of arguments is the program. A Windows program (a file beginning with "MZ") is
// started through wine when wine is installed. With wait, returns the program's exit code; without,
// 0 once it has started. Returns -1 when it cannot be started.
int RunProcess(const std::string& program, const std::string& arguments, bool wait);

// Starts program with administrative rights by the platform's means (ProcessLauncher::RunElevated), waits for it
// and returns its exit code; -1 when it cannot be started, no elevation command exists, or the user
// declines. With an empty program, the first token of commandText is the program and the later
// tokens are its arguments; otherwise commandText holds the arguments.
int RunElevated(const std::string& commandText, const std::string& program);

// Creates a new empty file named "twk" followed by a unique suffix in the per-user temporary folder
// and returns its path. Throws Exception "GetTempPath failed" when there is no temporary folder and
// "GetTempFileName failed" when the file cannot be created.
std::string MakeTempFileName();

// Deletes every entry that is not a folder matching pattern ("*" and "?") in folder, ignoring
// failures. True when anything (files or folders) matched.
bool DeleteMatchingFiles(const std::string& pattern, const std::string& folder);

// Deletes folder and everything in it, silently. False for an empty path or when it remains.
bool DeleteTreeWide(const std::u16string& folder);

// The user's documents folder; empty when there is none.
std::u16string GetDocumentsFolder();

}  // namespace twk
