#pragma once

#include <string>
#include <string_view>

namespace twk {

// The program's narrow strings are UTF-8; Windows takes UTF-16. These convert at the boundary.
std::wstring WideText(std::string_view utf8);
std::string Utf8Text(std::wstring_view wide);

// From this length on a path takes the long form: a folder's own path must leave room for a
// file name of 8.3 characters below MAX_PATH.
inline constexpr size_t kLongPathLength = 248;

// A path as the system takes it, the one form every wide path of the program goes through: UTF-16,
// "/" read as "\", made absolute against the working folder with "." and ".." components and
// repeated separators resolved as the system resolves them, and, from kLongPathLength characters
// on, in the long form that lifts the MAX_PATH limit: "\\?\C:\..." for a drive path,
// "\\?\UNC\server\share\..." for a network path. A path that is in the long form or names a device
// ("\\.\...") already is passed on as it is.
std::wstring WidePath(const std::string& path);
// The entry name in folder, a path that WidePath gave (or that this gave): in the long form when the
// joined path needs it, so that a walk through a tree reaches its deepest entries.
std::wstring WideChild(const std::wstring& folder, const std::wstring& name);

// The value of an environment variable as UTF-8; empty when it is not set.
std::string EnvironmentVariable(const wchar_t* name);

// The message of a system error code, for logs and tests.
std::string SystemErrorText(unsigned long code);

}  // namespace twk
