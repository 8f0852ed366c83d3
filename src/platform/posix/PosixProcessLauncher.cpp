#include "platform/posix/PosixProcessLauncher.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SystemInfo.h"
#include "platform/posix/PosixFileSystem.h"

extern char** environ;

namespace twk {
namespace {

// Exit codes by which an elevation tool says that it did not run the program: the user dismissed
// the prompt, or was not authorized.
constexpr int kElevationDismissed = 126;
constexpr int kElevationNotAuthorized = 127;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;  // a folder or a device is no program, whatever its mode says
    return false;
  }
  return ::access(path.c_str(), X_OK) == 0;
}

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  explicit PosixProcessLauncher(SystemInfo* system) : system_(system) {}

  int Run(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
          bool wait) override {
    // The reason a start fails is left in errno for the caller (LastSystemError).
    errno = 0;
    std::string path = FindProgram(NativePath(program));
    if (path.empty()) {
      if (errno == 0) errno = ENOENT;
      return -1;
    }
    std::vector<std::string> argv = {NativePath(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    std::string folder = NativePath(workingFolder);
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      errno = rc;
      return -1;
    }
    if (!wait) {
      // Nobody waits for it; it is reaped by init once this process has ended.
      return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) {
      // The child's exit status carries only its low 8 bits; read them as signed, as the exit
      // code of a program that returned -1 reads on the other side.
      return static_cast<signed char>(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  int RunElevated(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder) override {
    const std::string elevation = system_ != nullptr ? system_->ElevationCommand() : std::string();
    if (elevation.empty()) return -1;
    // The elevation tool gets the program as an argument, so it must be written natively.
    std::vector<std::string> command = {NativePath(program)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const int code = Run(elevation, command, workingFolder, true);
    return code == kElevationDismissed || code == kElevationNotAuthorized ? -1 : code;
  }

  std::string FindProgram(const std::string& name) override { return FindExecutable(NativePath(name)); }

 private:
  SystemInfo* system_;
};

}  // namespace

std::string FindExecutable(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* pathVariable = ::getenv("PATH");
  std::string paths = pathVariable != nullptr ? pathVariable : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    std::string dir = paths.substr(start, end - start);
    if (!dir.empty() && dir.front() == '/' && IsExecutableFile(dir + "/" + name)) return dir + "/" + name;
    start = end + 1;
  }
  return std::string();
}

std::unique_ptr<ProcessLauncher> MakePosixProcessLauncher(SystemInfo* system) {
  return std::make_unique<PosixProcessLauncher>(system);
}

}  // namespace twk
