#include "platform/win32/Win32Registry.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

HKEY RootOf(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return HKEY_LOCAL_MACHINE;
    case RegistryHive::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryHive::Users: return HKEY_USERS;
    case RegistryHive::None: break;
  }
  return nullptr;
}

// Reads one value of the given types (RRF_RT_*) in one view of the registry into bytes; false
// when it is missing there.
bool ReadValueIn(REGSAM view, HKEY root, const std::string& key, const std::string& name, DWORD types,
                 std::vector<unsigned char>* bytes) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, WideText(key).c_str(), 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) return false;
  const std::wstring value = WideText(name);
  LSTATUS status = ERROR_MORE_DATA;
  // The value may grow between the two calls; ask again until it fits.
  for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
    DWORD size = 0;
    status = ::RegGetValueW(opened, nullptr, value.c_str(), types, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    bytes->assign(size, 0);
    status = ::RegGetValueW(opened, nullptr, value.c_str(), types, nullptr, bytes->data(), &size);
    if (status == ERROR_SUCCESS) bytes->resize(size);
  }
  ::RegCloseKey(opened);
  return status == ERROR_SUCCESS;
}

// The 32-bit view first, where the game's installer writes; then the system's own view, which
// holds what a 64-bit installer wrote and, on a system without 32-bit programs, everything.
bool ReadValue(RegistryHive hive, const std::string& key, const std::string& name, DWORD types,
               std::vector<unsigned char>* bytes) {
  HKEY root = RootOf(hive);
  return root != nullptr && (ReadValueIn(KEY_WOW64_32KEY, root, key, name, types, bytes) ||
                             ReadValueIn(KEY_WOW64_64KEY, root, key, name, types, bytes));
}

class Win32Registry final : public RegistryStore {
 public:
  bool ReadString(RegistryHive hive, const std::string& key, const std::string& name, std::string* value) override {
    std::vector<unsigned char> bytes;
    // REG_SZ also takes REG_EXPAND_SZ values, with their variables expanded.
    if (!ReadValue(hive, key, name, RRF_RT_REG_SZ, &bytes)) return false;
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    // RegGetValueW ends the text with a terminator, counted in the size.
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    *value = Utf8Text(text);
    return true;
  }

  bool ReadDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* value) override {
    std::vector<unsigned char> bytes;
    if (!ReadValue(hive, key, name, RRF_RT_REG_DWORD, &bytes) || bytes.size() != sizeof(DWORD)) return false;
    std::memcpy(value, bytes.data(), sizeof(DWORD));
    return true;
  }

  bool WriteString(RegistryHive hive, const std::string& key, const std::string& name,
                   const std::string& value) override {
    HKEY root = RootOf(hive);
    if (root == nullptr) return false;
    HKEY created = nullptr;
    if (::RegCreateKeyExW(root, WideText(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &created, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const std::wstring text = WideText(value);
    const LSTATUS status =
        ::RegSetValueExW(created, WideText(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(created);
    return status == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<RegistryStore> MakeWin32Registry() { return std::make_unique<Win32Registry>(); }

}  // namespace twk
