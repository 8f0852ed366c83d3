/*
 * Starts a program with its three standard streams on pipes, feeds its input while collecting its
 * output and errors, and turns the way it ended into an exit code. Windows uses a thread for each
 * pipe and a mutex around the collected text; POSIX serves all pipes from one poll loop. Both
 * check the deadline, the interrupt text and killWhen while the program runs. A program that
 * cannot be started yields exit code 127, while a pipe that cannot be made throws. RunPeer finds
 * the program's path first and then takes the same route.
 */
#include "fakes/ChildProcess.h"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>
#include <mutex>
#include <thread>

#include "platform/win32/Win32ProcessLauncher.h"
#include "platform/win32/Win32Text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"

namespace twk::test {

#ifdef _WIN32

namespace {

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose child end (childReads: the read end) is inherited and whose own end is not.
Pipe MakePipe(bool childReads) {
  // CreatePipe gives both ends the same attributes, so our end loses the inherit flag afterwards.
  // A child that inherited the write end of its own standard input would never see that input end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Pipe p;
  if (!::CreatePipe(&p.read, &p.write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(childReads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0);
  return p;
}

void ReadAll(HANDLE from, std::string* into, std::mutex* lock) {
  char buffer[65536];
  DWORD n = 0;
  // The read fails once the last write end is closed, which ends the thread. The lock is held only
  // for the append, so the waiting loop can search the text while a read blocks.
  while (::ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    std::lock_guard<std::mutex> guard(*lock);
    into->append(buffer, n);
  }
}

// The environment block of this process with the entries added (an entry replaces one of the
// same name, ignoring letter case as Windows does).
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  wchar_t* own = ::GetEnvironmentStringsW();
  for (const wchar_t* p = own; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
  ::FreeEnvironmentStringsW(own);
  auto nameOf = [](const std::wstring& entry) {
    // The search starts at 1 because Windows keeps per-drive entries that begin with an equals
    // sign: "=C:=C:\Games" has the name "=C:".
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    return name;
  };
  for (const std::string& e : extra) {
    const std::wstring entry = WideText(e);
    std::erase_if(entries, [&](const std::wstring& existing) { return nameOf(existing) == nameOf(entry); });
    entries.push_back(entry);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  // An empty string, here the second null in a row, marks the end of the block.
  return block + L'\0';
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  Pipe in = MakePipe(true);
  Pipe out = MakePipe(false);
  Pipe err = MakePipe(false);
  std::vector<std::wstring> argv = {WidePath(program)};
  for (const std::string& a : arguments) argv.push_back(WideText(a));
  std::wstring commandLine = QuoteCommandLine(argv);
  std::wstring environment = EnvironmentBlock(options.environment);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  // The new process group lets the process id serve as the group id for Ctrl+Break. CreateProcessW
  // may write into the command line, so it gets a mutable buffer.
  const BOOL started = ::CreateProcessW(WidePath(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(),
                                        nullptr, &startup, &process);
  // The child has its own copies now. If ours stayed open, the readers would never see the end of
  // its output.
  for (HANDLE h : {in.read, out.write, err.write}) ::CloseHandle(h);
  RunResult result;
  if (!started) {
    for (HANDLE h : {in.write, out.read, err.read}) ::CloseHandle(h);
    result.exitCode = 127;
    return result;
  }
  ::CloseHandle(process.hThread);
  std::mutex lock;
  // Writing on its own thread avoids a deadlock when the program fills its output pipe before it
  // has read all its input. A failed write, as when the program closes its input, ends the loop
  // early.
  std::thread writer([&] {
    DWORD n = 0;
    size_t written = 0;
    while (written < options.input.size() &&
           ::WriteFile(in.write, options.input.data() + written, static_cast<DWORD>(options.input.size() - written),
                       &n, nullptr)) {
      written += n;
    }
    ::CloseHandle(in.write);
  });
  std::thread outReader(ReadAll, out.read, &result.output, &lock);
  std::thread errReader(ReadAll, err.read, &result.error, &lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  bool interrupted = false;
  bool timedOut = false;
  // The wait doubles as the 50 ms tick for the checks below.
  while (::WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::TerminateProcess(process.hProcess, 1);
      timedOut = true;
      break;
    }
    if (options.killWhen && options.killWhen()) {
      ::TerminateProcess(process.hProcess, 137);
      break;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (!interrupted && !options.interruptWhenErrorHas.empty() &&
        result.error.find(options.interruptWhenErrorHas) != std::string::npos) {
      ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
      interrupted = true;
    }
  }
  DWORD code = 0;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  // Grandchildren may hold the pipes open; what the program wrote has arrived once it has ended.
  writer.join();
  outReader.join();
  errReader.join();
  ::CloseHandle(out.read);
  ::CloseHandle(err.read);
  // The cast makes an exit code of 0xFFFFFFFF read as -1.
  result.exitCode = timedOut ? -2 : static_cast<int>(code);
  return result;
}

#else

namespace {

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Only descriptors 0 to 2 may survive. With in[1] still open in the child, its standard input
    // would never end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // As leader of its own group, the child can be killed together with its descendants through
    // kill(-pid).
    setpgid(0, 0);
    // putenv keeps the pointer, not a copy; the strings in options last until execv replaces the
    // process.
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output that fork
    // copied from the parent.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writing to a program that no longer reads then fails with EPIPE instead of ending the test
  // process. The setting stays in force after the call.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int heldInput = -1;  // the write end kept open while keepInputOpen
  if (options.input.empty()) {
    if (options.keepInputOpen) heldInput = in[1];
    else close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write to a full pipe would stop the loop from draining output, and both sides
    // could wait for each other.
    SetNonBlocking(in[1]);
  }
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);

  RunResult result;
  bool interrupted = false;
  bool seen = false;
  std::chrono::steady_clock::time_point seenAt;
  std::chrono::steady_clock::time_point signalled;
  bool killed = false;
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // The loop ends when both output pipes have closed, not when the program exits.
  while (outOpen || errOpen) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      break;
    }
    std::vector<pollfd> fds;
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    if (in[1] >= 0) fds.push_back({in[1], POLLOUT, 0});
    // The 50 ms limit keeps the deadline, the interrupt and killWhen checked while the program is
    // silent.
    poll(fds.data(), fds.size(), 50);
    char buffer[65536];
    for (const pollfd& p : fds) {
      if (p.fd == in[1]) {
        if (p.revents & (POLLOUT | POLLERR | POLLHUP)) {
          const ssize_t n = write(in[1], options.input.data() + written, options.input.size() - written);
          if (n > 0) written += static_cast<size_t>(n);
          // An error such as EPIPE counts as everything written, so the rest of the input is
          // dropped and the pipe is retired.
          if (n < 0 && errno != EAGAIN) written = options.input.size();
          if (written == options.input.size()) {
            if (options.keepInputOpen) heldInput = in[1];
            else close(in[1]);
            in[1] = -1;
          }
        }
        continue;
      }
      // A hang-up is read too, because data may still be in the pipe; only a read of 0 or a real
      // error closes the stream.
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      std::string& target = p.fd == out[0] ? result.output : result.error;
      if (n > 0) {
        target.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        (p.fd == out[0] ? outOpen : errOpen) = false;
      }
    }
    if (!seen && !options.interruptWhenErrorHas.empty() &&
        result.error.find(options.interruptWhenErrorHas) != std::string::npos) {
      seen = true;
      seenAt = std::chrono::steady_clock::now();
    }
    // The text is noted once and the signal follows on a later pass if a delay is set: 200 ms
    // means the first pass at least 200 ms after the sighting.
    if (!interrupted && seen &&
        std::chrono::steady_clock::now() - seenAt >= std::chrono::milliseconds(options.interruptDelayMilliseconds)) {
      // Only the program itself gets this signal, unlike SIGKILL, which goes to the whole group.
      kill(pid, options.terminate ? SIGTERM : SIGINT);
      interrupted = true;
      signalled = std::chrono::steady_clock::now();
    }
    if (!killed && options.killWhen && options.killWhen()) {
      kill(-pid, SIGKILL);
      killed = true;
    }
  }
  if (interrupted) {
    result.millisecondsAfterSignal =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
  }
  // Held until now, so the program saw no end of input while the loop ran.
  if (heldInput >= 0) close(heldInput);
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  const bool timedOut = std::chrono::steady_clock::now() > deadline;
  waitpid(pid, &status, 0);
  if (timedOut) {
    result.exitCode = -2;
  } else if (WIFEXITED(status)) {
    // An exit status has 8 bits; the cast restores negative codes, so 255 reads as -1, and 200 as
    // -56.
    result.exitCode = static_cast<signed char>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

#endif

RunResult RunPeer(const std::string& name, const std::vector<std::string>& arguments) {
  const std::string program = DefaultPlatform().processes->FindProgram(name);
  if (program.empty()) {
    RunResult missing;
    missing.exitCode = 127;
    missing.error = name + " is not installed\n";
    return missing;
  }
  return RunProgram(program, arguments);
}

std::string WithUnixLineEnds(std::string text) {
#ifdef _WIN32
  // Only the "\r" of a pair is erased, so "a\r\nb" becomes "a\nb" and a lone "\r" stays.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
#endif
  return text;
}

}  // namespace twk::test
