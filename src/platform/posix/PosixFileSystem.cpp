/*
 * Implements file access on POSIX descriptors and paths: opening under a lock, reading, writing,
 * mapping, copying, listing, removing and syncing. PosixFileSystem turns paths into native form,
 * then calls the system directly or passes an open folder descriptor to the free functions, which
 * work relative to it and so do not depend on the folder's path staying the same. A File owns its
 * descriptor, and with it the advisory lock taken at opening. Failures are reported through the
 * return value: false, -1, nullptr, nullopt or an empty string.
 */
#include "platform/posix/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <cstring>
#include <random>

#include "base/Text.h"
#include "platform/ShownPath.h"
#include "platform/posix/PosixBeneathView.h"

namespace twk {

std::string NativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ShownPath(const std::string& path) { return NativePath(path); }

namespace {

class PosixMapping final : public FileMapping {
 public:
  PosixMapping(void* bytes, int64_t size) : bytes_(bytes), size_(size) {}
  ~PosixMapping() override { ::munmap(bytes_, static_cast<size_t>(size_)); }

  const uint8_t* Bytes() const override { return static_cast<const uint8_t*>(bytes_); }
  int64_t Size() const override { return size_; }
  void Release(int64_t offset, int64_t length) override {
    // Whole pages inside the range only: a page shared with bytes outside it may still be in use.
    static const int64_t page = ::sysconf(_SC_PAGESIZE);
    // The start is rounded up and the end down. With pages of 4096 bytes in a large enough file,
    // offset 5000 and length 10000 give first 8192 and end 12288, so one page is released; a range
    // that covers no whole page releases nothing.
    int64_t first = (std::max<int64_t>(offset, 0) + page - 1) / page * page;
    int64_t end = std::min(offset + length, size_) / page * page;
    // The addresses stay valid: a later read through Bytes brings the dropped pages back from the
    // file.
    if (end > first) ::madvise(static_cast<uint8_t*>(bytes_) + first, static_cast<size_t>(end - first), MADV_DONTNEED);
  }

 private:
  void* bytes_;
  int64_t size_;
};

class PosixFile final : public File {
 public:
  PosixFile(int fd, bool readable) : fd_(fd), readable_(readable) {}
  ~PosixFile() override { ::close(fd_); }

  int64_t Read(void* buffer, int64_t count) override {
    for (;;) {
      // One successful read is enough, so the result may be less than count; 0 means the end of
      // the file.
      ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  int64_t Write(const void* buffer, int64_t count) override {
    const char* p = static_cast<const char*>(buffer);
    int64_t left = count;
    while (left > 0) {
      // write may take only part of the buffer, so the loop carries on behind the bytes already
      // taken. After a result of -1, part of the data may therefore be in the file.
      ssize_t n = ::write(fd_, p, static_cast<size_t>(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      p += n;
      left -= n;
    }
    return count;
  }

  int64_t Seek(int64_t offset, FileSeek origin) override {
    int whence = origin == FileSeek::Begin ? SEEK_SET : origin == FileSeek::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
  }

  int64_t Size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  bool Sync() override { return ::fsync(fd_) == 0; }

  std::unique_ptr<FileMapping> MapReadOnly() override {
    struct stat st;
    // mmap refuses a length of zero and needs a descriptor that can be read, so an empty file or
    // one opened for writing only has no mapping.
    if (!readable_ || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
    auto size = static_cast<size_t>(st.st_size);
    // The mapping does not need the descriptor any more, so it remains usable after this File is
    // destroyed.
    void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
    if (bytes == MAP_FAILED) return nullptr;
    return std::make_unique<PosixMapping>(bytes, static_cast<int64_t>(size));
  }

  int64_t CopyFrom(File* source, int64_t count) override {
    // Between two files of ours the kernel copies without a trip through our memory; where it
    // cannot (another file system, a wrapped file), the buffered copy does.
    auto* posixSource = dynamic_cast<PosixFile*>(source);
    if (posixSource != nullptr && kernelCopy_) {
      for (;;) {
        // With null offsets the kernel uses and advances the positions of both files, as read and
        // write would, so the buffered copy can take over at the same place. One call may copy
        // less than count.
        ssize_t n = ::copy_file_range(posixSource->fd_, nullptr, fd_, nullptr, static_cast<size_t>(count), 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) return -1;
        // Remembered for this target: after one refusal, later copies into it go straight to the
        // buffered way, whatever their source.
        kernelCopy_ = false;
        break;
      }
    }
    return File::CopyFrom(source, count);
  }

 private:
  int fd_;
  bool readable_;
  bool kernelCopy_ = true;
};

// A new name from a rename is durable only once the folder that holds it is synced; syncing the
// file itself does not cover it.
bool SyncParentDirectory(const std::string& native) {
  std::string dir = native;
  size_t slash = dir.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Wildcards as Windows reads them: letter case is ignored, and a pattern ending in ".*" also
// matches names without a dot ("patch*.*" matches "patch_tmp").
bool MatchesWildcard(const std::string& pattern, const char* name) {
  if (::fnmatch(pattern.c_str(), name, FNM_CASEFOLD) == 0) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    // For "patch*.*" the stem is "patch*". It is tried only on names without a dot, since the full
    // pattern has already decided about the others.
    std::string stem = pattern.substr(0, pattern.size() - 2);
    return std::strchr(name, '.') == nullptr && ::fnmatch(stem.c_str(), name, FNM_CASEFOLD) == 0;
  }
  return false;
}

}  // namespace

std::unique_ptr<File> OpenPosixFile(int dirFd, const char* name, const FileOpenMode& mode, int extraFlags,
                                    bool regularOnly) {
  int flags = O_CLOEXEC | extraFlags;
  switch (mode.access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
  }
  bool truncate = false;
  switch (mode.creation) {
    case FileCreation::CreateAlways: flags |= O_CREAT; truncate = true; break;
    case FileCreation::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileCreation::OpenAlways: flags |= O_CREAT; break;
    case FileCreation::OpenExisting: break;
  }
  const bool own = mode.ownRegularFile;
  // Each demand on the owner presupposes a regular file, so it also brings the check of the kind
  // and the non-blocking open.
  if (own || mode.regularFileOnly || mode.owner) regularOnly = true;
  if (regularOnly) flags |= O_NONBLOCK;
  // The permissions matter only if this call creates the file, and the process's umask still
  // reduces them.
  int fd = ::openat(dirFd, name, flags, own ? 0600 : 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  // Asked of the descriptor and not of the path, so the answers concern the very file that was
  // opened, even if its name has passed to another one since. Folders need their own test because
  // opening one for reading succeeds.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode)) ||
      (own && st.st_uid != ::geteuid()) || (mode.owner && st.st_uid != *mode.owner)) {
    ::close(fd);
    return nullptr;
  }
  // The flag was only there for the open; reads and writes on the File should behave as usual.
  if (regularOnly) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Sharing is an advisory lock on the open file, so it holds between our own processes.
  int lock = mode.sharing == FileSharing::None ? LOCK_EX : LOCK_SH;
  // LOCK_NB makes a conflicting holder fail the open at once instead of making it wait.
  if (::flock(fd, lock | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Truncate only after the lock is ours, so a refused open leaves the holder's data alone. An
  // empty file is left as it is: on ext4 a truncation marks the file for a forced block
  // allocation when it is closed, which halves the speed of writing a new file.
  if (truncate && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  if (mode.randomAccess) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  return std::make_unique<PosixFile>(fd, mode.access != FileAccess::Write);
}

bool RemoveDirectoryContents(int dirFd) {
  // The names are read first so that only one descriptor per level stays open while the tree is
  // walked, and each entry is removed relative to its folder's descriptor: a folder swapped for a
  // link meanwhile is unlinked, never entered.
  int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  // On success fdopendir takes over listing, and closedir closes it; dirFd stays the caller's.
  // Opening "." anew also gives the listing a read position of its own, so that dirFd can be
  // listed again.
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  bool ok = true;
  for (const std::string& name : names) {
    // Files and links end here. ENOENT means that the entry has gone already, which is the wanted
    // result.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Unlinking a folder fails with EISDIR on Linux and with EPERM elsewhere. EPERM can also be
    // the refusal to remove a file; the open with O_DIRECTORY then fails and the entry counts as
    // not removed.
    if (errno != EISDIR && errno != EPERM) {
      // A failure is noted but does not end the walk, so as much as possible is removed.
      ok = false;
      continue;
    }
    int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      ok = false;
      continue;
    }
    bool emptied = RemoveDirectoryContents(child);
    ::close(child);
    if (!emptied || ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
  }
  return ok;
}

bool ListOpenDirectory(int dirFd, const std::string& pattern, std::vector<DirectoryEntry>* entries) {
  int listing = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  bool everything = pattern == "*" || pattern == "*.*" || pattern.empty();
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!everything && !MatchesWildcard(pattern, e->d_name)) continue;
    struct stat st;
    // An entry that vanished after readdir is left out without failing the listing. Links are not
    // followed, so a link to a folder is listed as a link.
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirectoryEntry entry;
    entry.name = e->d_name;
    entry.type = S_ISREG(st.st_mode) ? EntryType::File
                 : S_ISDIR(st.st_mode) ? EntryType::Directory
                 : S_ISLNK(st.st_mode) ? EntryType::SymbolicLink
                                       : EntryType::Other;
    // Added behind whatever the caller's list already holds.
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool SyncFileSystemOf(int fd) {
#ifdef __linux__
  return ::syncfs(fd) == 0;
#else
  (void)fd;
  ::sync();
  return true;
#endif
}

FileStamp StampFromStatus(const struct stat& st) {
  FileStamp stamp;
  stamp.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  stamp.modifiedNanoseconds = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNanoseconds = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  return stamp;
}

namespace {

// A real folder (not a link) of this user that nobody else can enter.
bool IsOwnPrivateFolder(const std::string& folder) {
  // lstat looks at a link itself, so a link to a suitable folder fails. The mask 0077 covers every
  // right of group and others: 0700 passes, 0750 does not.
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0077) == 0;
}

bool MakeOrCheckPrivateFolder(const std::string& folder) {
  // An existing entry is not yet a failure, since it may be the folder from an earlier run; the
  // check below decides, and it also covers a folder just made.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsOwnPrivateFolder(folder);
}

}  // namespace

std::string PrivateFolderIn(const std::string& base) {
  std::string folder = base;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string stem = folder + "/twk-" + std::to_string(::geteuid());
  if (MakeOrCheckPrivateFolder(stem)) return stem;
  for (int i = 1; i <= 9; ++i) {
    const std::string next = stem + "." + std::to_string(i);
    if (MakeOrCheckPrivateFolder(next)) return next;
  }
  // Every name was taken: a fresh folder for this process alone, remembered for its later calls.
  static std::mutex mutex;
  static std::map<std::string, std::string> fresh;
  std::lock_guard<std::mutex> lock(mutex);
  // Checked again before reuse, because the folder may have been removed or its permissions
  // changed since; a new one then replaces the entry. The key is the stem, so each base has its
  // own folder.
  if (auto it = fresh.find(stem); it != fresh.end() && IsOwnPrivateFolder(it->second)) return it->second;
  std::string pattern = stem + "-XXXXXX";
  // mkdtemp replaces the X's inside pattern, so afterwards pattern holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr || !IsOwnPrivateFolder(pattern)) return std::string();
  fresh[stem] = pattern;
  return pattern;
}

namespace {

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    // O_NOFOLLOW refuses a link only as the last component; links among the folders leading to it
    // are still followed.
    return OpenPosixFile(AT_FDCWD, NativePath(path).c_str(), mode, mode.followLinks ? 0 : O_NOFOLLOW, false);
  }

  bool PathExists(const std::string& path) override {
    struct stat st;
    // lstat lets a link count as existing even if its target is missing, whereas IsDirectory and
    // FileSize look at the target.
    return ::lstat(NativePath(path).c_str(), &st) == 0;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::optional<int64_t> FileSize(const std::string& path) override {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
  }

  std::optional<FileStamp> StampOf(const std::string& path) override {
    struct stat st;
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return StampFromStatus(st);
  }

  bool MakeDirectories(const std::string& path) override {
    std::string native = NativePath(path);
    if (native.empty()) return false;
    for (size_t i = 1; i <= native.size(); ++i) {
      // "a/b/c" makes "a", "a/b" and "a/b/c" in turn. Starting at 1 keeps the leading slash of an
      // absolute path from yielding an empty part.
      if (i == native.size() || native[i] == '/') {
        std::string part = native.substr(0, i);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
      }
    }
    // mkdir also reports EEXIST for a plain file of that name, so only this check shows that a
    // folder is there.
    return IsDirectory(path);
  }

  bool RemoveEmptyDirectory(const std::string& path) override { return ::rmdir(NativePath(path).c_str()) == 0; }

  bool RemoveTree(const std::string& path) override {
    std::string native = NativePath(path);
    struct stat st;
    // A path that does not exist counts as removed.
    if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT;
    // A link to a folder takes this branch: the link goes and its target stays untouched.
    if (!S_ISDIR(st.st_mode)) return ::unlink(native.c_str()) == 0;
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool emptied = RemoveDirectoryContents(fd);
    ::close(fd);
    return emptied && ::rmdir(native.c_str()) == 0;
  }

  bool RemoveFile(const std::string& path) override { return ::unlink(NativePath(path).c_str()) == 0; }

  bool RenameReplacing(const std::string& from, const std::string& to) override {
    if (!RenameReplacingUnsynced(from, to)) return false;
    // The rename has already taken place, so the result is true whatever the sync returns.
    SyncParentDirectory(NativePath(to));
    return true;
  }

  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override {
    std::string source = NativePath(from);
    std::string target = NativePath(to);
    // A file that replaces another takes over its permissions, so that a patched program stays
    // executable: the patch carries bytes only.
    struct stat replaced;
    struct stat replacing;
    // Done before the rename, so that the target name does not show the source's old permissions
    // in between. Both must be regular files, since chmod would follow a link to something else.
    if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
        ::lstat(source.c_str(), &replacing) == 0 && S_ISREG(replacing.st_mode)) {
      ::chmod(source.c_str(), replaced.st_mode & 07777);
    }
    return ::rename(source.c_str(), target.c_str()) == 0;
  }

  bool SyncFileSystem(const std::string& path) override {
    // Any readable file or folder will do as path; it only serves to name the file system.
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = SyncFileSystemOf(fd);
    ::close(fd);
    return ok;
  }

  bool SyncDirectory(const std::string& path) override {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }

  bool ListDirectory(const std::string& path, const std::string& pattern, std::vector<DirectoryEntry>* entries) override {
    int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool listed = ListOpenDirectory(fd, pattern, entries);
    ::close(fd);
    return listed;
  }

  std::optional<uint64_t> FreeSpace(const std::string& path) override {
    struct statvfs sv;
    if (::statvfs(NativePath(path).c_str(), &sv) != 0) return std::nullopt;
    // f_bavail counts what an ordinary user may still take, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000. The cast makes the product 64 bits wide.
    return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  }

  std::string TemporaryFolder() override {
    if (const char* tmp = ::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') {
      // The user's own choice, made with its missing parents; others may be able to write to it, so
      // the program's files go into a private folder inside it.
      std::string folder = tmp;
      // The results of mkdir are ignored because parents that exist already make it fail;
      // IsDirectory below decides whether the folder can be used.
      for (size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0700);
      }
      return IsDirectory(folder) ? PrivateFolderIn(folder) : std::string();
    }
    return PrivateFolderIn("/tmp");
  }

  std::string ProgramPath() override {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so the length has to come from n.
    return std::string(buffer, static_cast<size_t>(n));
  }

  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override {
    std::string pattern = NativePath(folder) + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemp writes the chosen name into its argument, hence the writable, terminated copy. It
    // also creates the file, so the name stays taken after the descriptor is closed.
    int fd = ::mkstemp(buffer.data());
    if (fd < 0) return std::string();
    ::close(fd);
    return std::string(buffer.data());
  }

  std::unique_ptr<FileSystem> Beneath(const std::string& root) override { return MakePosixBeneathView(this, root); }
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace twk
