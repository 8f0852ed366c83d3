/*
 * Converts text between UTF-8 and the system's UTF-16 through Widen and Narrow, and builds on that
 * for paths, environment variables and error messages.
 */
#include "platform/win32/Win32Text.h"

#include <windows.h>

#include "io/Text.h"

namespace twk {

std::wstring WideText(std::string_view utf8) {
  std::u16string wide = Widen(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Utf8Text(std::wstring_view wide) {
  return Narrow(std::u16string(wide.begin(), wide.end()));
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = WideText(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // "\\?\" turns off the system's parsing of the path, so only a path that is already absolute
  // and free of "." and ".." components may take it.
  const bool drivePath = wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\';
  // MAX_PATH is 260, so the prefix starts at 248 characters. The search for "\." matches each
  // component that begins with a dot, so such a path keeps its plain form.
  if (drivePath && wide.size() >= MAX_PATH - 12 && wide.find(L"\\.") == std::wstring::npos) {
    wide.insert(0, L"\\\\?\\");
  }
  return wide;
}

std::string EnvironmentVariable(const wchar_t* name) {
  // This size counts the terminator, but the second call's result does not, so the resize drops
  // it.
  const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::string();
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return Utf8Text(value);
}

std::string SystemErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Utf8Text(std::wstring_view(buffer, n)) : "error " + std::to_string(code);
  // FormatMessageW allocated the buffer with LocalAlloc; the text has been copied out by now.
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace twk
