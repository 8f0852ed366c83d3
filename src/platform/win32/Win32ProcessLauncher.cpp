#include "platform/win32/Win32ProcessLauncher.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// Quotes one argument so that the usual Windows splitting rules give it back unchanged. An empty
// argument becomes "" since it would otherwise vanish from the line.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  // Counts the run of backslashes not yet written, as their number depends on what follows. For
  // a\"b the run is 1 when the quote arrives, so 1 * 2 + 1 = 3 backslashes are written before it:
  // two stand for the backslash, one escapes the quote.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns the process's exit code, read as the signed number a program returns.
int WaitForExit(HANDLE process) {
  DWORD code = 0;
  // An exit code of 0xFFFFFFFF also reads as -1, the value returned when waiting fails.
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  int Run(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
          bool wait) override {
    const std::string path = FindProgram(program);
    if (path.empty()) return -1;
    // The program's name as it was given, for the program to read: not the system's long form.
    std::wstring shownProgram = WideText(program);
    for (wchar_t& c : shownProgram) {
      if (c == L'/') c = L'\\';
    }
    std::vector<std::wstring> argv = {shownProgram};
    for (const std::string& a : arguments) argv.push_back(WideText(a));
    std::wstring commandLine = QuoteCommandLine(argv);
    const std::wstring folder = WidePath(workingFolder);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(WidePath(path).c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, folder.empty() ? nullptr : folder.c_str(), &startup,
                          &process)) {
      return -1;
    }
    ::CloseHandle(process.hThread);
    const int code = wait ? WaitForExit(process.hProcess) : 0;
    ::CloseHandle(process.hProcess);
    return code;
  }

  // Waits for the program in every case, unlike Run. The parameters leave out the program's name,
  // which goes in lpFile.
  int RunElevated(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder) override {
    const std::string path = FindProgram(program);
    if (path.empty()) return -1;
    std::vector<std::wstring> wide;
    for (const std::string& a : arguments) wide.push_back(WideText(a));
    const std::wstring file = WidePath(path);
    const std::wstring parameters = QuoteCommandLine(wide);
    const std::wstring folder = WidePath(workingFolder);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // SEE_MASK_NOCLOSEPROCESS is what fills in hProcess to wait on, and makes closing it the
    // caller's duty. The other two suppress error dialogs and let the launch finish before the
    // call returns.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    // A declined prompt is ERROR_CANCELLED; like any other failure to start, it is -1.
    if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) return -1;
    const int code = WaitForExit(info.hProcess);
    ::CloseHandle(info.hProcess);
    return code;
  }

  std::string FindProgram(const std::string& name) override {
    if (name.empty()) return std::string();
    if (name.find_first_of("\\/:") != std::string::npos) {
      const std::wstring wide = WidePath(name);
      if (IsFile(wide)) return name;
      return IsFile(wide + L".exe") ? name + ".exe" : std::string();
    }
    const std::wstring wide = WideText(name);
    // The absolute folders of PATH in order, never the current folder: a bare name must not pick
    // up a program that someone left in the folder the updater happens to run in.
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring paths(size, L'\0');
    paths.resize(size > 0 ? ::GetEnvironmentVariableW(L"PATH", paths.data(), size) : 0);
    size_t start = 0;
    while (start <= paths.size()) {
      size_t end = paths.find(L';', start);
      if (end == std::wstring::npos) end = paths.size();
      std::wstring folder = paths.substr(start, end - start);
      start = end + 1;
      const bool absolute = (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') ||
                            folder.rfind(L"\\\\", 0) == 0;
      if (!absolute) continue;
      if (folder.back() != L'\\') folder += L'\\';
      for (const std::wstring& candidate : {folder + wide, folder + wide + L".exe"}) {
        if (IsFile(candidate)) return Utf8Text(candidate);
      }
    }
    return std::string();
  }
};

}  // namespace

std::wstring QuoteCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& a : arguments) {
    // A quoted argument is at least two characters long, so the line is empty only before the
    // first one.
    if (!line.empty()) line += L' ';
    line += QuoteArgument(a);
  }
  return line;
}

std::unique_ptr<ProcessLauncher> MakeWin32ProcessLauncher() { return std::make_unique<Win32ProcessLauncher>(); }

}  // namespace twk
