// The resources compiled into the program by the resource compiler (see twk-embed --rc), found
// through the module's resource directory.
#include <windows.h>

#include <cstring>

#include "platform/EmbeddedResources.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// "109" and "#110" name numeric ids; any other name is a string name.
std::wstring ResourceName(const std::string& name) {
  const std::string digits = !name.empty() && name[0] == '#' ? name.substr(1) : name;
  if (!digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos) {
    return L"#" + WideText(digits);
  }
  return WideText(name);
}

std::optional<std::string_view> Load(const wchar_t* name, const wchar_t* type) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceW(module, name, type);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(module, found));
}

// An icon is kept as a group naming its images: the first image is the icon's file as it was
// listed (a PNG).
std::optional<std::string_view> LoadIconImage(const std::wstring& name) {
  std::optional<std::string_view> group = Load(name.c_str(), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  const size_t kHeader = 6;
  const size_t kEntry = 14;
  if (!group || group->size() < kHeader + kEntry) return std::nullopt;
  uint16_t id = 0;
  std::memcpy(&id, group->data() + kHeader + 12, sizeof id);
  return Load(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
}

}  // namespace

std::optional<std::string_view> EmbeddedResources::Find(const std::string& name, const std::string& type) const {
  const std::wstring resource = ResourceName(name);
  if (type == "ICON") return LoadIconImage(resource);
  if (type == "RCDATA") return Load(resource.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  return Load(resource.c_str(), WideText(type).c_str());
}

}  // namespace twk
