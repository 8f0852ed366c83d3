#include "platform/posix/PosixBeneathView.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "base/Text.h"
#include "platform/posix/PosixFileSystem.h"

namespace twk {
namespace {

// Sole owner of one file descriptor, with -1 for none. It can be moved but not copied, because a
// second owner would close a number that may by then belong to another file.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    // Moving an object onto itself would otherwise close the descriptor and leave the object
    // empty.
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Cleared for the process when the kernel (or a sandbox) turns openat2 down; the walk then does
// all the work.
std::atomic<bool> openat2Usable{true};

// Opens a folder several levels below dirFd in one kernel call. The caller must own the result; -1
// is not final, because Resolve then goes through the components one by one.
int OpenBeneath(int dirFd, const std::string& relative) {
  if (!openat2Usable.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how;
  // The kernel rejects a nonzero mode when no file is to be created, so the fields not set below
  // must be zero.
  std::memset(&how, 0, sizeof how);
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EAGAIN || errno == EINTR) continue;
    // These errors mean that the call itself is not available. Others, such as ENOENT or ELOOP,
    // concern this path alone and leave the flag set.
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) openat2Usable = false;
    return -1;
  }
}

// How a name was found in a folder.
enum class Lookup { Found, Missing, Refused, Failed };

// Nothing in the object changes after construction. Each Resolve opens the root anew, so a root
// that was made or replaced between two calls is picked up.
class PosixBeneathView final : public FileSystem {
 public:
  PosixBeneathView(FileSystem* outer, std::string root) : outer_(outer), root_(std::move(root)) {
    // Split compares text, so slashes at the end must go: "/games/app/" becomes "/games/app",
    // while a lone "/" stays.
    rootNative_ = NativePath(root_);
    while (rootNative_.size() > 1 && rootNative_.back() == '/') rootNative_.pop_back();
  }

  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    std::optional<Target> target = Resolve(path, false, nullptr);
    if (!target || target->name.empty()) return nullptr;
    // O_NOFOLLOW is passed whatever mode.followLinks says, and the last argument admits regular
    // files only, so a link, device or pipe gives null.
    return OpenPosixFile(target->folder.Get(), target->name.c_str(), mode, O_NOFOLLOW, true);
  }

  bool PathExists(const std::string& path) override {
    struct stat st;
    return StatusOf(path, &st);
  }

  // StatusOf looks at the entry itself, so a link to a folder is no folder here, though PathExists
  // reports it as present.
  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return StatusOf(path, &st) && S_ISDIR(st.st_mode);
  }

  std::optional<int64_t> FileSize(const std::string& path) override {
    struct stat st;
    if (!StatusOf(path, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
  }

  std::optional<FileStamp> StampOf(const std::string& path) override {
    struct stat st;
    if (!StatusOf(path, &st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return StampFromStatus(st);
  }

  bool MakeDirectories(const std::string& path) override {
    std::vector<std::string> parts;
    if (!Split(path, &parts, nullptr)) return false;
    if (!RootIsDirectory() && !outer_->MakeDirectories(root_)) return false;
    if (parts.empty()) return true;
    // Resolve makes the folders on the way and leaves the last one to the mkdirat below: for
    // "a/b/c" it makes a and a/b, and c is made here.
    std::optional<Target> target = Resolve(path, true, nullptr);
    if (!target) return false;
    if (::mkdirat(target->folder.Get(), target->name.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // EEXIST may stand for a file or a link of that name, so the entry is checked without
    // following it.
    struct stat st;
    return ::fstatat(target->folder.Get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
  }

  bool RemoveEmptyDirectory(const std::string& path) override {
    std::optional<Target> target = Resolve(path, false, nullptr);
    if (!target) return false;
    // The view has no descriptor of the folder above the root, so the outer file system has to
    // remove the root.
    if (target->name.empty()) return outer_->RemoveEmptyDirectory(root_);
    return ::unlinkat(target->folder.Get(), target->name.c_str(), AT_REMOVEDIR) == 0;
  }

  bool RemoveTree(const std::string& path) override {
    PathRefusal refusal;
    bool refused = false;
    std::optional<Target> target = Resolve(path, false, &refusal, &refused);
    // A tree whose parent folder is missing counts as removed, since Resolve then leaves ENOENT in
    // errno. A refusal is a failure whatever errno holds.
    if (!target) return !refused && errno == ENOENT;
    if (target->name.empty()) return outer_->RemoveTree(root_);
    const int folder = target->folder.Get();
    const char* name = target->name.c_str();
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name, 0) == 0;
    // If the folder was swapped for a link after the fstatat, O_NOFOLLOW makes this open fail
    // instead of emptying the link's target.
    Descriptor tree(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!tree.Valid()) return false;
    return RemoveDirectoryContents(tree.Get()) && ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
  }

  bool RemoveFile(const std::string& path) override {
    std::optional<Target> target = Resolve(path, false, nullptr);
    if (!target) return false;
    if (target->name.empty()) return false;
    return ::unlinkat(target->folder.Get(), target->name.c_str(), 0) == 0;
  }

  // Syncs the folder of the new name after the rename, so that the changed entry reaches the disk.
  // The result tells about the rename alone, which is already done by then.
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    std::optional<Target> target = RenameInView(from, to);
    if (!target) return false;
    Descriptor folder(::openat(target->folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Valid()) ::fsync(folder.Get());
    return true;
  }

  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override {
    return RenameInView(from, to).has_value();
  }

  bool SyncFileSystem(const std::string& path) override {
    std::optional<Descriptor> folder = OpenFolder(path, nullptr, nullptr);
    if (!folder) return false;
    Descriptor readable(::openat(folder->Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.Valid() && SyncFileSystemOf(readable.Get());
  }


  bool SyncDirectory(const std::string& path) override {
    std::optional<Descriptor> folder = OpenFolder(path, nullptr, nullptr);
    if (!folder) return false;
    // The folder was resolved as a path-only descriptor, which cannot be synced.
    Descriptor readable(::openat(folder->Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.Valid() && ::fsync(readable.Get()) == 0;
  }

  bool ListDirectory(const std::string& path, const std::string& pattern, std::vector<DirectoryEntry>* entries) override {
    std::optional<Descriptor> folder = OpenFolder(path, nullptr, nullptr);
    return folder && ListOpenDirectory(folder->Get(), pattern, entries);
  }

  std::optional<uint64_t> FreeSpace(const std::string& path) override {
    // Measures the folder that holds the target, so the last component need not exist yet.
    std::optional<Target> target = Resolve(path, false, nullptr);
    if (!target) return std::nullopt;
    struct statvfs sv;
    if (::fstatvfs(target->folder.Get(), &sv) != 0) return std::nullopt;
    return static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize;
  }

  std::string TemporaryFolder() override { return outer_->TemporaryFolder(); }
  std::string ProgramPath() override { return outer_->ProgramPath(); }

  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override {
    if (prefix.find_first_of("/\\") != std::string::npos) return std::string();
    std::optional<Descriptor> dir = OpenFolder(folder, nullptr, nullptr);
    if (!dir) return std::string();
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
      // O_EXCL makes the kernel refuse a name that is taken, even by a link, so the random letters
      // need not be unique. EEXIST leads to another try; other errors end the loop.
      int fd = ::openat(dir->Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
        const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
        return folder + (folder.empty() || folder.back() == separator ? "" : std::string(1, separator)) + name;
      }
      if (errno != EEXIST) break;
    }
    return std::string();
  }

  std::unique_ptr<FileSystem> Beneath(const std::string& root) override { return MakePosixBeneathView(this, root); }

  std::optional<PathRefusal> RefusalOf(const std::string& path) override {
    PathRefusal refusal;
    bool refused = false;
    std::optional<Target> target = Resolve(path, false, &refusal, &refused);
    // Resolve stops at a link on the way but returns the last component unchecked, so that one is
    // examined below. A missing path is no refusal.
    if (refused) return refusal;
    if (!target || target->name.empty()) return std::nullopt;
    struct stat st;
    if (::fstatat(target->folder.Get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      refusal.reason = PathRefusal::Reason::Link;
      refusal.path = target->shown;
      refusal.root = root_;
      return refusal;
    }
    return std::nullopt;
  }

  // An open descriptor of path, which must be a folder reached without links; for a view below
  // this one.
  std::optional<Descriptor> OpenFolder(const std::string& path, PathRefusal* refusal, bool* refused) {
    PathRefusal ignored;
    bool ignoredFlag = false;
    if (refusal == nullptr) refusal = &ignored;
    if (refused == nullptr) refused = &ignoredFlag;
    std::optional<Target> target = Resolve(path, false, refusal, refused);
    if (!target) return std::nullopt;
    if (target->name.empty()) return std::move(target->folder);
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the status can tell a
    // link, which is a refusal, from a file, which is ENOTDIR.
    Descriptor folder(::openat(target->folder.Get(), target->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      Refuse(refusal, refused, PathRefusal::Reason::Link, target->shown);
      return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return std::nullopt;
    }
    return folder;
  }

 private:
  // The folder that holds the target and the target's name in it as found on disk (the name as
  // given when it is missing); an empty name when the target is root itself.
  struct Target {
    // A path-only descriptor: good for the *at calls and fstat, but not for reading or syncing.
    // Methods that need those open "." from it first.
    Descriptor folder;
    std::string name;
    std::string shown;  // native path for messages
  };

  // The rename of RenameReplacing; the target, resolved, when it was done.
  std::optional<Target> RenameInView(const std::string& from, const std::string& to) {
    // Both ends are resolved before anything changes. Resolved names are those on disk, so
    // renaming to "Game.dat" when only "game.dat" exists replaces that entry and keeps its
    // spelling.
    std::optional<Target> source = Resolve(from, false, nullptr);
    if (!source || source->name.empty()) return std::nullopt;
    std::optional<Target> target = Resolve(to, false, nullptr);
    if (!target || target->name.empty()) return std::nullopt;
    // A file that replaces another takes over its permissions, so that a patched program stays
    // executable. The mode is set through a descriptor opened without following links, so a
    // staged file swapped for a link meanwhile gives nobody else's file new permissions.
    struct stat replaced;
    // For example, a staged file of mode 0600 that replaces a program of mode 0755 gets 0755
    // before the rename, so it appears under its final name with the mode in place.
    if (::fstatat(target->folder.Get(), target->name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(replaced.st_mode)) {
      Descriptor moving(::openat(source->folder.Get(), source->name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st;
      if (moving.Valid() && ::fstat(moving.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(moving.Get(), replaced.st_mode & 07777);
      }
    }
    if (::renameat(source->folder.Get(), source->name.c_str(), target->folder.Get(), target->name.c_str()) != 0) {
      return std::nullopt;
    }
    return target;
  }

  void Refuse(PathRefusal* refusal, bool* refused, PathRefusal::Reason reason, std::string shown) const {
    *refused = true;
    refusal->reason = reason;
    refusal->path = std::move(shown);
    refusal->root = root_;
  }

  // The components of path below root; false when path is neither root nor below it.
  bool Split(const std::string& path, std::vector<std::string>* parts, PathRefusal* refusal,
             bool* refused = nullptr) const {
    // With the root "/games/app", the path "/games/app/data//./x" gives data and x, and the root's
    // own path gives no parts. "/games/app2/x" is outside, because a slash must follow the
    // matching text. A relative path is taken as lying below the root.
    const std::string native = NativePath(path);
    std::string rest;
    if (native == rootNative_) {
      rest.clear();
    } else if (rootNative_ == "/" && !native.empty() && native[0] == '/') {
      rest = native.substr(1);
    } else if (native.size() > rootNative_.size() && native.compare(0, rootNative_.size(), rootNative_) == 0 &&
               native[rootNative_.size()] == '/') {
      rest = native.substr(rootNative_.size() + 1);
    } else if (!native.empty() && native[0] != '/') {
      rest = native;
    } else {
      if (refusal != nullptr) Refuse(refusal, refused, PathRefusal::Reason::Outside, native);
      return false;
    }
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('/', start);
      if (end == std::string::npos) end = rest.size();
      std::string part = rest.substr(start, end - start);
      // Refused wherever it stands, even in "a/../b", which by its text would end below the root.
      if (part == "..") {
        if (refusal != nullptr) Refuse(refusal, refused, PathRefusal::Reason::Outside, native);
        return false;
      }
      if (!part.empty() && part != ".") parts->push_back(std::move(part));
      start = end + 1;
    }
    return true;
  }

  bool RootIsDirectory() {
    PathRefusal refusal;
    bool refused = false;
    return OpenRoot(&refusal, &refused).has_value();
  }

  // Root opened as given: by path for a view of the whole file system, through the outer view
  // (without links) for a view below a view.
  std::optional<Descriptor> OpenRoot(PathRefusal* refusal, bool* refused) {
    // The outer view resolves this root by its own rules, so a link in the root of a nested view
    // is refused as well.
    if (auto* outerView = dynamic_cast<PosixBeneathView*>(outer_)) return outerView->OpenFolder(root_, refusal, refused);
    Descriptor root(::open(rootNative_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) return std::nullopt;
    return root;
  }

  // Finds name in folder: the exact name, else the one entry that differs from it only in letter
  // case. found receives the name on disk.
  Lookup Find(int folder, const std::string& name, std::string* found, std::vector<std::string>* ambiguous) const {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *found = name;
      return Lookup::Found;
    }
    if (errno != ENOENT) return Lookup::Failed;
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return Lookup::Failed;
    // From here on closedir closes listing too; it is closed by hand only when fdopendir fails.
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      ::close(listing);
      return Lookup::Failed;
    }
    std::vector<std::string> matches;
    while (struct dirent* e = ::readdir(dir)) {
      if (EqualsIgnoreAsciiCase(e->d_name, name)) matches.emplace_back(e->d_name);
    }
    ::closedir(dir);
    if (matches.empty()) {
      *found = name;
      // Set again because reading and closing the folder may have changed errno, and RemoveTree
      // tells a missing path by ENOENT.
      errno = ENOENT;
      return Lookup::Missing;
    }
    // If README.TXT and Readme.txt both exist, "readme.txt" fits neither better, so the names are
    // returned, sorted because readdir has no fixed order. With one of them the result would be
    // Found.
    if (matches.size() > 1) {
      std::sort(matches.begin(), matches.end());
      *ambiguous = std::move(matches);
      return Lookup::Refused;
    }
    *found = matches.front();
    return Lookup::Found;
  }

  // Resolves every component of path but the last to an open folder, and the last to its name in
  // it. createFolders: missing folders on the way are made. A link or an ambiguous name on the
  // way fills refusal (when given) and sets refused. errno tells other failures.
  std::optional<Target> Resolve(const std::string& path, bool createFolders, PathRefusal* refusal,
                                bool* refused = nullptr) {
    bool ignoredFlag = false;
    if (refused == nullptr) refused = &ignoredFlag;
    PathRefusal ignored;
    if (refusal == nullptr) refusal = &ignored;
    *refused = false;
    std::vector<std::string> parts;
    if (!Split(path, &parts, refusal, refused)) {
      errno = EXDEV;
      return std::nullopt;
    }
    std::optional<Descriptor> root = OpenRoot(refusal, refused);
    if (!root) return std::nullopt;
    Target target;
    target.shown = rootNative_;
    target.folder = std::move(*root);
    if (parts.empty()) return target;

    size_t walked = 0;
    if (parts.size() > 1) {
      // The common case in one call: every folder on the way exists with its exact name.
      std::string parent;
      // For "a/b/c" parent is "a/b". If it opens, walked becomes 2 and the loop below looks up c
      // alone. If not, the loop starts at a, which also finds names in another letter case and the
      // reason for a refusal.
      for (size_t i = 0; i + 1 < parts.size(); ++i) parent += (i == 0 ? "" : "/") + parts[i];
      int fd = OpenBeneath(target.folder.Get(), parent);
      if (fd >= 0) {
        target.folder = Descriptor(fd);
        target.shown += "/" + parent;
        walked = parts.size() - 1;
      }
    }
    for (; walked < parts.size(); ++walked) {
      std::string name;
      std::vector<std::string> names;
      Lookup lookup = Find(target.folder.Get(), parts[walked], &name, &names);
      std::string shown = target.shown + "/" + name;
      if (lookup == Lookup::Refused) {
        Refuse(refusal, refused, PathRefusal::Reason::Ambiguous, target.shown);
        refusal->names = std::move(names);
        return std::nullopt;
      }
      if (lookup == Lookup::Failed) return std::nullopt;
      // The last component is returned whether Found or Missing, and even if it is a link; each
      // operation decides what that means for it.
      if (walked + 1 == parts.size()) {
        target.name = std::move(name);
        target.shown = std::move(shown);
        return target;
      }
      if (lookup == Lookup::Missing) {
        if (!createFolders) return std::nullopt;
        // EEXIST is accepted because another process may have made the folder since Find; the
        // checks below still apply to it.
        if (::mkdirat(target.folder.Get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
      }
      // Opening first and examining the descriptor afterwards means that the folder checked is the
      // one the walk goes on from.
      Descriptor next(::openat(target.folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (!next.Valid() || ::fstat(next.Get(), &st) != 0) return std::nullopt;
      if (S_ISLNK(st.st_mode)) {
        Refuse(refusal, refused, PathRefusal::Reason::Link, shown);
        errno = ELOOP;
        return std::nullopt;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return std::nullopt;
      }
      target.folder = std::move(next);
      target.shown = std::move(shown);
    }
    return target;
  }

  bool StatusOf(const std::string& path, struct stat* st) {
    std::optional<Target> target = Resolve(path, false, nullptr);
    if (!target) return false;
    if (target->name.empty()) return ::fstat(target->folder.Get(), st) == 0;
    return ::fstatat(target->folder.Get(), target->name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  }

  FileSystem* outer_;
  std::string root_;
  // The form Split compares with: forward slashes and, except for "/", none at the end.
  std::string rootNative_;
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixBeneathView(FileSystem* outer, const std::string& root) {
  return std::make_unique<PosixBeneathView>(outer, root);
}

}  // namespace twk
