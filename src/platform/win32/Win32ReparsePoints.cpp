#include "platform/win32/Win32ReparsePoints.h"

#include <windows.h>

namespace twk {

bool IsLinkReparseTag(unsigned long tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

bool IsLinkEntry(unsigned long attributes, unsigned long tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(tag);
}

bool IsLinkAt(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // The entry itself, not what it names; a folder takes backup semantics to be opened at all.
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A reparse point that cannot be asked for its tag is taken for a link: refused, never entered.
  if (handle == INVALID_HANDLE_VALUE) return true;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool known = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
  ::CloseHandle(handle);
  return !known || IsLinkEntry(info.FileAttributes, info.ReparseTag);
}

}  // namespace twk
