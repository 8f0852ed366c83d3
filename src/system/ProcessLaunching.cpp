#include "system/ProcessLaunching.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Exception.h"
#include "base/Text.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemInfo.h"
#include "system/CommandLine.h"

namespace twk {
namespace {

bool IsWindowsProgram(FileSystem& files, const std::string& path) {
  std::unique_ptr<File> file = files.OpenFile(path, FileOpenMode{});
  char magic[2] = {0, 0};
  return file && file->Read(magic, 2) == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// Wine takes the program's path as the machine writes it.
std::string WithForwardSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// The program and arguments that start program on this machine: a Windows program runs through
// wine when wine is installed, anything else as itself.
std::vector<std::string> LaunchCommand(FileSystem& files, ProcessLauncher& processes, const std::string& program,
                                       const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (IsWindowsProgram(files, program)) {
    std::string wine = processes.FindProgram("wine");
    if (!wine.empty()) {
      command.push_back(wine);
      command.push_back(WithForwardSlashes(program));
    }
  }
  if (command.empty()) command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// The variables that tie a program to the user's desktop session. Elevation tools start their
// program with a clean environment, so without them an elevated copy finds no display.
std::vector<std::string> SessionAssignments() {
  std::vector<std::string> assignments;
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') assignments.push_back(std::string(name) + "=" + value);
  }
  return assignments;
}

int Launch(ProcessLauncher& processes, const std::vector<std::string>& command, const std::string& folder, bool wait) {
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  return processes.Run(command.front(), arguments, folder, wait);
}

}  // namespace

int RunProcess(FileSystem& files, ProcessLauncher& processes, const std::string& program, const std::string& arguments,
               bool wait) {
  std::vector<std::string> tokens = SplitCommandLine(arguments);
  std::string file = program;
  if (file.empty()) {
    if (tokens.empty()) return -1;
    file = tokens.front();
    tokens.erase(tokens.begin());
  }
  return Launch(processes, LaunchCommand(files, processes, file, tokens), DirectoryOf(file), wait);
}

int RunElevated(FileSystem& files, ProcessLauncher& processes, SystemInfo* system, const std::string& commandText,
                const std::string& program) {
  std::vector<std::string> tokens = SplitCommandLine(commandText);
  std::string file = program;
  if (file.empty()) {
    if (tokens.empty()) return -1;
    file = tokens.front();
    tokens.erase(tokens.begin());
  }
  if (system == nullptr || system->ElevationCommand().empty()) return -1;
  std::vector<std::string> command = LaunchCommand(files, processes, file, tokens);
  // An elevation tool gets the program as an argument, so it must be written natively.
  command.front() = WithForwardSlashes(command.front());
  // The session goes along explicitly, as assignments of env in front of the program; each is
  // one argument, so no value is read by a shell.
  const std::vector<std::string> session = SessionAssignments();
  const std::string env = session.empty() ? std::string() : processes.FindProgram("env");
  if (!env.empty()) {
    command.insert(command.begin(), session.begin(), session.end());
    command.insert(command.begin(), env);
  }
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  return processes.RunElevated(command.front(), arguments, DirectoryOf(file));
}

std::string MakeTempFileName(FileSystem& fs) {
  std::string folder = fs.TemporaryFolder();
  if (folder.empty()) throw Exception("GetTempPath failed");
  std::string path = fs.CreateUniqueFile(folder, "twk");
  if (path.empty()) throw Exception("GetTempFileName failed");
  return path;
}

bool DeleteMatchingFiles(FileSystem& fs, const std::string& pattern, const std::string& folder) {
  // A pattern may name a subfolder ("logs\*.txt"): the matches are deleted where they were found.
  std::string full = JoinPath(folder, pattern);
  std::string directory = DirectoryOf(full);
  std::vector<DirectoryEntry> entries;
  if (!fs.ListDirectory(directory, FileNameOf(full), &entries)) return false;
  for (const DirectoryEntry& entry : entries) {
    if (entry.type != EntryType::Directory) fs.RemoveFile(JoinPath(directory, entry.name));
  }
  return !entries.empty();
}

bool DeleteTreeWide(FileSystem& files, const std::u16string& folder) {
  return DeleteDirectory(files, Narrow(folder), true);
}

// The path is returned whole: cutting a long one to a fixed length would name another folder.
std::u16string GetDocumentsFolder(SystemInfo* system) {
  return system != nullptr ? Widen(system->DocumentsFolder()) : std::u16string();
}

}  // namespace twk
