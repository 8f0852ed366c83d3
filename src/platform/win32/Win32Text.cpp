#include "platform/win32/Win32Text.h"

#include <windows.h>

#include "base/Text.h"
#include "platform/ShownPath.h"

namespace twk {

std::wstring WideText(std::string_view utf8) {
  std::u16string wide = Widen(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Utf8Text(std::wstring_view wide) {
  return Narrow(std::u16string(wide.begin(), wide.end()));
}

namespace {

bool HasLongForm(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0; }

// An absolute path in the long form once it needs it.
std::wstring LongForm(std::wstring full) {
  if (full.size() < kLongPathLength || HasLongForm(full)) return full;
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.rfind(L"\\\\", 0) == 0 && full.rfind(L"\\\\.\\", 0) != 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

}  // namespace

std::wstring WidePath(const std::string& path) {
  std::wstring wide = WideText(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Already in one of the system's own forms: the long form or a device.
  if (wide.empty() || HasLongForm(wide) || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  // "\\?\" turns the system's parsing of the path off, so the parsing is done first, as the system
  // does it: against the working folder and drive, with "." and ".." components resolved.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  return LongForm(std::move(full));
}

std::wstring WideChild(const std::wstring& folder, const std::wstring& name) {
  std::wstring child = folder;
  if (child.empty() || child.back() != L'\\') child += L'\\';
  return LongForm(child + name);
}

std::string ShownPath(const std::string& path) {
  std::string shown = path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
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
