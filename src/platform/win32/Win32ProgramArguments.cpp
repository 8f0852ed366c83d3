#include <windows.h>
#include <shellapi.h>

#include "platform/ProgramArguments.h"
#include "platform/win32/Win32Text.h"

namespace twk {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8Text(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

const char* EntryPointName() { return "WinMain"; }

}  // namespace twk
