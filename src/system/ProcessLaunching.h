#pragma once

#include <string>

namespace twk {

class FileSystem;
class ProcessLauncher;
class SystemInfo;

// Starting other programs and a few file chores of the workflow, through the collaborators each
// function is given. Programs are never started through a shell: the argument text is split by the
// program's own command-line splitter and each token reaches the program as one argument. Paths
// may use "\" or "/".

// Starts program with the arguments in arguments, in the program's folder. With an empty program,
// the first token of arguments is the program. A Windows program (a file beginning with "MZ") is
// started through wine when wine is installed. With wait, returns the program's exit code; without,
// 0 once it has started. Returns -1 when it cannot be started.
int RunProcess(FileSystem& files, ProcessLauncher& processes, const std::string& program, const std::string& arguments,
               bool wait);

// Starts program with administrative rights by the system's means (ProcessLauncher::RunElevated, with the
// elevation command system names), waits for it and returns its exit code; -1 when it cannot be
// started, no elevation command exists (or there is no system), or the user
// declines. With an empty program, the first token of commandText is the program and the later
// tokens are its arguments; otherwise commandText holds the arguments.
int RunElevated(FileSystem& files, ProcessLauncher& processes, SystemInfo* system, const std::string& commandText,
                const std::string& program);

// Creates a new empty file named "twk" followed by a unique suffix in the per-user temporary folder
// and returns its path. Throws Exception "GetTempPath failed" when there is no temporary folder and
// "GetTempFileName failed" when the file cannot be created.
std::string MakeTempFileName(FileSystem& files);

// Deletes every entry that is not a folder matching pattern ("*" and "?") in folder, ignoring
// failures. True when anything (files or folders) matched.
bool DeleteMatchingFiles(FileSystem& files, const std::string& pattern, const std::string& folder);

// Deletes folder and everything in it, silently. False for an empty path or when it remains.
bool DeleteTreeWide(FileSystem& files, const std::u16string& folder);

// The user's documents folder as system tells it; empty when there is none (or no system).
std::u16string GetDocumentsFolder(SystemInfo* system);

}  // namespace twk
