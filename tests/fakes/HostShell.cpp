/*
 * Runs shell scripts through the machine's own sh, with a separate implementation for each
 * platform. Outside Windows a script goes straight to std::system and the wait status is decoded.
 * In the Windows build the script is wrapped in a second script that is started and not waited
 * for, and the exit status comes back through a file that the caller polls for. Paths written into
 * that wrapper are translated to Unix names first, since sh reads them.
 */
#include "fakes/HostShell.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "fakes/TempDir.h"

#ifdef _WIN32
#include "platform/win32/Win32Text.h"
#endif

namespace twk::test {

namespace fs = std::filesystem;

#ifdef _WIN32
bool StartHostScript(const std::string& script) {
  std::wstring command = L"\"Z:\\bin\\sh\" \"" + WideText(HostPath(script)) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

std::string HostPath(const std::string& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  static const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) throw std::runtime_error("the machine's own shell is there only under Wine");
  // The name comes back as a block on the process heap: it is copied into a string and then freed
  // with HeapFree.
  char* name = unixName(fs::absolute(FsPath(path)).wstring().c_str());
  if (name == nullptr) throw std::runtime_error("no host path for " + path);
  std::string host(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return host;
}

// Wine starts a Unix program without waiting for it: the script reports its exit status in a file,
// which is waited for here.
int RunHostScript(const std::string& script) {
  const std::string status = script + ".status";
  const std::string wrapper = script + ".run";
  // The status file does not exist yet, so its folder is translated and the file name appended.
  const std::string hostStatus = HostPath(fs::path(FsPath(script)).parent_path().string()) + "/" +
                                 fs::path(FsPath(status)).filename().string();
  // The status is written under a .part name and then moved into place, so the loop below cannot
  // find the file while it is still empty.
  WriteFileBytes(wrapper, "sh '" + HostPath(script) + "'\necho $? >'" + hostStatus + ".part'\nmv '" + hostStatus +
                              ".part' '" + hostStatus + "'\n");
  if (!StartHostScript(wrapper)) throw std::runtime_error("cannot start the host's shell for " + script);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(FsPath(status))) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the host's shell did not run " + script);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::atoi(ReadFileBytes(status).c_str());
}
#else
std::string HostPath(const std::string& path) { return fs::absolute(path).string(); }

int RunHostScript(const std::string& script) {
  const int status = std::system(("sh '" + script + "'").c_str());
  // A script that did not exit normally, for example one ended by a signal, reports 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
#endif

}  // namespace twk::test
