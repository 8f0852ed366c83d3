#include "platform/win32/Win32FileSystem.h"

#include <windows.h>

#include <random>

#include "platform/win32/Win32BeneathView.h"
#include "platform/win32/Win32ReparsePoints.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// Large transfers go in pieces: ReadFile and WriteFile take 32-bit counts.
constexpr int64_t kMaxTransfer = 1 << 30;

int64_t FiletimeToNanoseconds(const FILETIME& t) {
  const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(ticks) * 100;
}

class Win32Mapping final : public FileMapping {
 public:
  Win32Mapping(HANDLE section, const void* view, int64_t size) : section_(section), view_(view), size_(size) {}
  ~Win32Mapping() override {
    ::UnmapViewOfFile(view_);
    ::CloseHandle(section_);
  }

  const uint8_t* Bytes() const override { return static_cast<const uint8_t*>(view_); }
  int64_t Size() const override { return size_; }

 private:
  HANDLE section_;
  const void* view_;
  int64_t size_;
};

// Windows flushes a file only through a handle that may write it, and the program opens a file
// for reading to make what another handle wrote durable. So a handle that wrote flushes when it
// closes, and a reading handle's Sync has nothing left to do.
class Win32File final : public File {
 public:
  Win32File(HANDLE handle, bool readable, bool writable) : handle_(handle), readable_(readable), writable_(writable) {}
  ~Win32File() override {
    if (unflushed_) ::FlushFileBuffers(handle_);
    ::CloseHandle(handle_);
  }

  int64_t Read(void* buffer, int64_t count) override {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(count < kMaxTransfer ? count : kMaxTransfer);
    if (!::ReadFile(handle_, buffer, want, &n, nullptr)) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return n;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    const char* p = static_cast<const char*>(buffer);
    int64_t left = count;
    unflushed_ = true;
    while (left > 0) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(left < kMaxTransfer ? left : kMaxTransfer);
      if (!::WriteFile(handle_, p, want, &n, nullptr) || n == 0) return -1;
      p += n;
      left -= n;
    }
    return count;
  }

  int64_t Seek(int64_t offset, FileSeek origin) override {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    const DWORD method = origin == FileSeek::Begin ? FILE_BEGIN : origin == FileSeek::Current ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(handle_, distance, &position, method)) return -1;
    return position.QuadPart;
  }

  int64_t Size() override {
    LARGE_INTEGER size;
    return ::GetFileSizeEx(handle_, &size) ? size.QuadPart : -1;
  }

  bool Sync() override {
    if (!writable_) return true;
    if (!::FlushFileBuffers(handle_)) return false;
    unflushed_ = false;
    return true;
  }

  std::unique_ptr<FileMapping> MapReadOnly() override {
    const int64_t size = Size();
    if (!readable_ || size <= 0) return nullptr;
    HANDLE section = ::CreateFileMappingW(handle_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) return nullptr;
    const void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
      ::CloseHandle(section);
      return nullptr;
    }
    return std::make_unique<Win32Mapping>(section, view, size);
  }

 private:
  HANDLE handle_;
  bool readable_;
  bool writable_;
  bool unflushed_ = false;
};

// The attributes of path itself (a link is not followed), or nothing when it does not exist.
std::optional<WIN32_FILE_ATTRIBUTE_DATA> AttributesOf(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return data;
}

// A read-only file is removed as on other systems: the attribute guards against writing, not
// against the owner's removal.
bool DeleteOneFile(const std::wstring& path) {
  if (::DeleteFileW(path.c_str())) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return ::DeleteFileW(path.c_str()) != 0;
}

// Removes what is inside a directory, then the directory. A link inside is removed as the link it
// is, never entered; a folder that is another kind of reparse point (a cloud placeholder) is a
// folder.
void RemoveDirectoryContents(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW(WideChild(folder, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring child = WideChild(folder, name);
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!IsLinkEntry(attributes, found.dwReserved0)) RemoveDirectoryContents(child);
      ::RemoveDirectoryW(child.c_str());
    } else {
      DeleteOneFile(child);
    }
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\' && !(path.size() == 3 && path[1] == L':')) path.pop_back();
  return path;
}

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    DWORD access = 0;
    switch (mode.access) {
      case FileAccess::Read: access = GENERIC_READ; break;
      case FileAccess::Write: access = GENERIC_WRITE; break;
      case FileAccess::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    }
    DWORD creation = OPEN_EXISTING;
    switch (mode.creation) {
      case FileCreation::CreateAlways: creation = CREATE_ALWAYS; break;
      case FileCreation::CreateNew: creation = CREATE_NEW; break;
      case FileCreation::OpenAlways: creation = OPEN_ALWAYS; break;
      case FileCreation::OpenExisting: creation = OPEN_EXISTING; break;
    }
    // Every open of ours shares reading only, so a shared open keeps writers out (a mapped file
    // cannot change) and an unshared writer keeps out every other open of ours, while a viewer
    // that lets others write (an editor showing the log) can still read. An unshared reader
    // shares nothing: another reader of ours would coexist with it otherwise.
    DWORD share = FILE_SHARE_READ;
    if (mode.sharing == FileSharing::None && mode.access == FileAccess::Read) share = 0;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (mode.randomAccess) flags |= FILE_FLAG_RANDOM_ACCESS;
    if (!mode.followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    // Files have no numeric owner here.
    if (mode.owner) return nullptr;
    const std::wstring wide = WidePath(path);
    HANDLE handle = ::CreateFileW(wide.c_str(), access, share, nullptr, creation, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (!mode.followLinks && !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) ||
        ((mode.regularFileOnly || mode.ownRegularFile) && ::GetFileType(handle) != FILE_TYPE_DISK)) {
      ::CloseHandle(handle);
      return nullptr;
    }
    if (!mode.followLinks && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(handle);
      if (IsLinkReparseTag(tag.ReparseTag)) return nullptr;
      // Not a link but a file that a filter of the system serves (a cloud placeholder, a
      // deduplicated file): opened again without the flag, so that the filter gives its data. It
      // must still be the file that was checked.
      handle = ::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, flags & ~FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return nullptr;
      BY_HANDLE_FILE_INFORMATION reopened;
      if (!::GetFileInformationByHandle(handle, &reopened) || reopened.dwVolumeSerialNumber != info.dwVolumeSerialNumber ||
          reopened.nFileIndexHigh != info.nFileIndexHigh || reopened.nFileIndexLow != info.nFileIndexLow ||
          (reopened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(handle);
        return nullptr;
      }
    }
    return std::make_unique<Win32File>(handle, mode.access != FileAccess::Write, mode.access != FileAccess::Read);
  }

  bool PathExists(const std::string& path) override { return AttributesOf(WidePath(path)).has_value(); }

  bool IsDirectory(const std::string& path) override {
    auto data = AttributesOf(WidePath(path));
    return data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::optional<int64_t> FileSize(const std::string& path) override {
    auto data = AttributesOf(WidePath(path));
    if (!data || (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    return static_cast<int64_t>((static_cast<uint64_t>(data->nFileSizeHigh) << 32) | data->nFileSizeLow);
  }

  std::optional<FileStamp> StampOf(const std::string& path) override {
    HANDLE handle = ::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    const bool ok = ::GetFileInformationByHandle(handle, &info) &&
                    ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    ::CloseHandle(handle);
    if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.modifiedNanoseconds = FiletimeToNanoseconds(info.ftLastWriteTime);
    stamp.changedNanoseconds = basic.ChangeTime.QuadPart * 100;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return stamp;
  }

  bool MakeDirectories(const std::string& path) override {
    std::wstring wide = WithoutTrailingSeparators(WidePath(path));
    if (wide.empty()) return false;
    // Components are made from the first one below the root: the drive ("C:\"), the share of a
    // network path ("\\server\share\"), in either form, or the "\\?\" prefix are never created.
    size_t start = 0;
    size_t share = std::wstring::npos;
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
      share = 8;
    } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
      start = 4;
    } else if (wide.rfind(L"\\\\", 0) == 0) {
      share = 2;
    }
    if (share != std::wstring::npos) {
      const size_t server = wide.find(L'\\', share);
      start = server == std::wstring::npos ? wide.size() : wide.find(L'\\', server + 1);
      if (start == std::wstring::npos) start = wide.size();
    } else if (wide.size() >= start + 2 && wide[start + 1] == L':') {
      start += 2;
    }
    for (size_t i = start + 1; i <= wide.size(); ++i) {
      if (i == wide.size() || wide[i] == L'\\') {
        const std::wstring part = wide.substr(0, i);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
            ::GetLastError() != ERROR_ACCESS_DENIED) {
          return false;
        }
      }
    }
    return IsDirectory(path);
  }

  bool RemoveEmptyDirectory(const std::string& path) override {
    return ::RemoveDirectoryW(WidePath(path).c_str()) != 0;
  }

  bool RemoveTree(const std::string& path) override {
    const std::wstring wide = WithoutTrailingSeparators(WidePath(path));
    auto data = AttributesOf(wide);
    if (!data) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    if ((data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DeleteOneFile(wide);
    if (!IsLinkAt(wide)) RemoveDirectoryContents(wide);
    ::RemoveDirectoryW(wide.c_str());
    return !AttributesOf(wide).has_value();
  }

  bool RemoveFile(const std::string& path) override {
    const std::wstring wide = WidePath(path);
    auto data = AttributesOf(wide);
    // A link to a folder is a folder entry: removing it removes the link, never what it names.
    if (data && (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return IsLinkAt(wide) && ::RemoveDirectoryW(wide.c_str()) != 0;
    }
    return DeleteOneFile(wide);
  }

  bool RenameReplacing(const std::string& from, const std::string& to) override {
    return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  // A rename is always written through: the folder has no handle of its own to sync later.
  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override {
    return RenameReplacing(from, to);
  }

  // Every written file is flushed when it closes and every rename is written through, so what
  // was written is durable already; the folder must exist.
  bool SyncFileSystem(const std::string& path) override { return PathExists(path); }

  bool SyncDirectory(const std::string& path) override {
    // Renames are written through (MoveFileExW) and the file system journals its folders; a
    // folder's handle is flushed where the system allows it, and the folder must exist.
    HANDLE folder = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return IsDirectory(path);
    ::FlushFileBuffers(folder);
    ::CloseHandle(folder);
    return true;
  }

  bool ListDirectory(const std::string& path, const std::string& pattern, std::vector<DirectoryEntry>* entries) override {
    const std::wstring folder = WithoutTrailingSeparators(WidePath(path));
    if (!IsDirectory(path)) return false;
    const std::wstring wildcard = pattern.empty() ? L"*" : WideText(pattern);
    const std::wstring query = WideChild(folder, wildcard);
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileExW(query.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      DirectoryEntry entry;
      entry.name = Utf8Text(name);
      const DWORD attributes = found.dwFileAttributes;
      entry.type = IsLinkEntry(attributes, found.dwReserved0) ? EntryType::SymbolicLink
                   : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Directory
                   : (attributes & FILE_ATTRIBUTE_DEVICE) != 0   ? EntryType::Other
                                                                   : EntryType::File;
      entries->push_back(std::move(entry));
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return true;
  }

  std::optional<uint64_t> FreeSpace(const std::string& path) override {
    std::wstring folder = WidePath(path);
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
  }

  std::string TemporaryFolder() override {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return std::string();
    std::string folder = Utf8Text(WithoutTrailingSeparators(std::wstring(buffer, n)));
    // The folder is the user's own (under the profile, unless TMP says otherwise); made when it
    // has gone missing.
    if (!IsDirectory(folder)) MakeDirectories(folder);
    return IsDirectory(folder) ? folder : std::string();
  }

  std::string ProgramPath() override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::string();
      if (n < buffer.size()) return Utf8Text(std::wstring_view(buffer.data(), n));
      buffer.resize(buffer.size() * 2);
    }
  }

  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 8; ++i) name += kDigits[random() % 36];
      std::string path = folder;
      if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
      path += name + ".tmp";
      HANDLE handle = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
        return path;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
  }

  std::unique_ptr<FileSystem> Beneath(const std::string& root) override { return MakeWin32BeneathView(this, root); }
};

}  // namespace

std::unique_ptr<FileSystem> MakeWin32FileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace twk
