#pragma once

#include <string>
#include <string_view>

namespace twk {

// The program's narrow strings are UTF-8; Windows takes UTF-16. These convert at the boundary.
std::wstring WideText(std::string_view utf8);
std::string Utf8Text(std::wstring_view wide);

// A path as the system takes it: UTF-16, "/" read as "\", and an absolute path too long for the
// classic limit prefixed with "\\?\" so that deep installations stay reachable.
std::wstring WidePath(const std::string& path);

// The value of an environment variable as UTF-8; empty when it is not set.
std::string EnvironmentVariable(const wchar_t* name);

// The message of a system error code, for logs and tests.
std::string SystemErrorText(unsigned long code);

}  // namespace twk
