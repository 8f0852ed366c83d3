#include "fakes/FaultInjectingFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

#include "fakes/SystemErrors.h"

namespace twk::test {

namespace {

namespace fs = std::filesystem;

// Gives paths a common spelling so that they can be compared as text: backslashes become slashes
// and trailing slashes go, so "a/b/" becomes "a/b". A lone "/" survives because the loop stops at
// length one.
std::string NativeOf(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Works on the text alone: "a/b" gives "a", "/a" gives "/" and "a" gives ".". The result is the
// key under which entry changes are filed.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameLetters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because std::tolower is undefined for negative values other than EOF,
    // which bytes above 127 become where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The name the disk holds for each existing component of path: the exact one, else the one entry
// that differs only in letter case (as a view resolves it).
std::string AsOnDisk(const std::string& native) {
  std::string resolved = native.rfind('/', 0) == 0 ? "/" : "";
  size_t start = resolved.size();
  // Cleared at the first component without a match. Nothing below a missing folder can be looked
  // up, so the remaining names are taken as written.
  bool existing = true;
  while (start <= native.size()) {
    size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string name = native.substr(start, end - start);
    start = end + 1;
    // Doubled slashes give empty names. Skipping them makes "a//b" come out as "a/b".
    if (name.empty()) continue;
    const std::string folder = resolved.empty() ? "." : resolved;
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing still counts as an
    // existing entry.
    if (existing && !fs::exists(fs::symlink_status(folder + "/" + name, error))) {
      std::string match;
      int matches = 0;
      for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string candidate = entry.path().filename().string();
        if (SameLetters(candidate, name)) {
          match = candidate;
          ++matches;
        }
      }
      // An ambiguous name is left as given: with "Readme" and "README" both present, "readme" has
      // two matches and is treated as not existing.
      if (matches == 1) {
        name = match;
      } else {
        existing = false;
      }
    }
    if (!resolved.empty() && resolved.back() != '/') resolved += '/';
    resolved += name;
  }
  return resolved.empty() ? native : resolved;
}

std::optional<std::string> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes bytes over path, even when the file is read-only, keeping (or setting) its permissions.
void WriteBytes(const std::string& path, const std::string& bytes, std::optional<fs::perms> perms) {
  std::error_code error;
  // Read before the next call widens the permissions, so that the original bits are the ones put
  // back at the end.
  const fs::perms kept = perms ? *perms : fs::status(path, error).permissions();
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::permissions(path, kept, fs::perm_options::replace, error);
}

// One file or folder of a removed tree, as it was durable.
struct SavedEntry {
  std::string relative;  // "" for the tree's root
  bool folder = false;
  std::string bytes;
  fs::perms perms = fs::perms::none;
};

}  // namespace

// What a power cut would take back: the durable bytes of files written since their last sync,
// and the changes to folders' entries since the folder's last sync, each with its undoing.
class FaultInjectingFileSystem::Durability {
 public:
  // Before the bytes of path change (an open that creates or truncates, a write, a copy).
  void BeforeBytesChange(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first change since the last sync is the one that counts, because later ones would save
    // bytes that are not durable themselves. A file synced as "A" and then written as "B" and "C"
    // keeps "A" here.
    if (durableBytes_.count(path) != 0) return;
    std::error_code error;
    // A file that does not exist yet has no durable bytes; its creation is an entry change.
    durableBytes_[path] = fs::is_regular_file(path, error) ? ReadBytes(path).value_or("") : "";
  }

  void BytesSynced(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    durableBytes_.erase(path);
  }

  // An entry change in folder, undone by undo at a cut.
  void EntryChanged(const std::string& folder, std::function<void()> undo) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({folder, std::move(undo)});
  }

  void AllSynced() {
    std::lock_guard<std::mutex> lock(mutex_);
    durableBytes_.clear();
    pending_.clear();
  }

  void FolderSynced(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compares the folder's exact text, so syncing "a" leaves the changes filed under "a/b"
    // pending.
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& p) { return p.folder == folder; }),
                   pending_.end());
  }

  // The bytes of path that would survive a cut (the durable ones when a write is pending).
  std::string DurableBytesOf(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = durableBytes_.find(path);
    if (it != durableBytes_.end()) return it->second;
    return ReadBytes(path).value_or("");
  }

  // A file at path is gone for good or moved: its pending bytes go with it (to to, when given).
  void BytesMoved(const std::string& from, const std::optional<std::string>& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Collected aside, because the entries at the target are erased below and would otherwise take
    // the ones just moved with them.
    std::map<std::string, std::string> moved;
    for (auto it = durableBytes_.begin(); it != durableBytes_.end();) {
      const std::string& path = it->first;
      // The added slash keeps siblings apart: moving "a" takes the entries "a" and "a/b" along but
      // leaves "ab" alone.
      if (path == from || path.rfind(from + "/", 0) == 0) {
        // Swaps the leading part of the path: moving "a" to "c" turns "a/b" into "c/b".
        if (to) moved[*to + path.substr(from.size())] = it->second;
        it = durableBytes_.erase(it);
      } else {
        ++it;
      }
    }
    if (to) {
      // What the rename replaced is gone; what it brought has the durable bytes of the source.
      for (auto it = durableBytes_.begin(); it != durableBytes_.end();) {
        it = (it->first == *to || it->first.rfind(*to + "/", 0) == 0) ? durableBytes_.erase(it) : ++it;
      }
    }
    for (auto& [path, bytes] : moved) durableBytes_[path] = std::move(bytes);
  }

  void LoseUnsynced() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code error;
    // Bytes go back before any entry change is undone, because these keys name the files where
    // they are now, after all renames. The undo steps then move or remove files that already hold
    // their durable bytes.
    for (const auto& [path, bytes] : durableBytes_) {
      // A file that has vanished is skipped, since WriteBytes would create it anew.
      if (fs::is_regular_file(fs::symlink_status(path, error))) WriteBytes(path, bytes, std::nullopt);
    }
    durableBytes_.clear();
    // Newest first, so that an undo step finds the tree as its change left it. When "a" was
    // created and then renamed unsynced to "b", the rename is undone first, and the creation's
    // undo then finds "a" to remove.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
      // A folder whose own creation was taken back, or whose removal was durable, holds nothing.
      if (fs::is_directory(it->folder, error)) it->undo();
    }
    pending_.clear();
  }

 private:
  struct Pending {
    // The folder whose sync makes this change durable, spelled as ParentOf gives it for a resolved
    // path.
    std::string folder;
    std::function<void()> undo;
  };

  // Guards both containers. LoseUnsynced holds it while the undo steps run, so an undo step must
  // not call back into this class, or it would deadlock.
  std::mutex mutex_;
  // Maps a path on the disk to the bytes the file had at its last sync. A path without an entry
  // has its durable bytes on the disk already.
  std::map<std::string, std::string> durableBytes_;
  // In the order the changes were made, which LoseUnsynced relies on when it walks backwards.
  std::vector<Pending> pending_;
};

// The counter, the arming and the record, shared by an injector, its views and their files.
struct FaultInjectingFileSystem::Shared {
  enum class Mode { None, Fail, Stop, PowerCut };

  // Counts one mutating call and applies the armed fault: true when the call may go ahead, false
  // when it must fail. Does not return when the fault is a stop or a power cut.
  bool Admit(const std::string& description) {
    const int64_t n = ++count;
    if (recording) {
      std::lock_guard<std::mutex> lock(callsMutex);
      calls.push_back(description);
    }
    const Mode armed = mode;
    const int64_t at = target;
    if (armed == Mode::Stop && n == at) std::_Exit(exitCode);
    if (armed == Mode::PowerCut && n == at) {
      durability.LoseUnsynced();
      std::_Exit(exitCode);
    }
    if (armed == Mode::Fail && (n == at || (persistent && n > at))) {
      fired = true;
      RestoreSystemError(SystemErrorFromCode(IoErrorCode()));
      return false;
    }
    return true;
  }

  // Takes up to wanted bytes of the disk's room and returns how many fit (all of them when the disk
  // has no limit); with whole, all or none. A request that gets nothing sets ENOSPC, and a whole
  // one that does not fit leaves the disk full.
  int64_t Room(int64_t wanted, bool whole) {
    int64_t left = spaceLeft.load();
    for (;;) {
      if (left < 0 || wanted <= 0) return wanted;
      int64_t granted = std::min(left, wanted);
      if (whole && granted < wanted) granted = 0;
      const int64_t after = whole && granted == 0 ? 0 : left - granted;
      if (spaceLeft.compare_exchange_weak(left, after)) {
        if (granted == 0) {
          fired = true;
          RestoreSystemError(SystemErrorFromCode(DiskFullCode()));
        }
        return granted;
      }
    }
  }
  void GiveBack(int64_t bytes) {
    if (bytes <= 0) return;
    int64_t left = spaceLeft.load();
    while (left >= 0 && !spaceLeft.compare_exchange_weak(left, left + bytes)) {
    }
  }
  std::atomic<int64_t> spaceLeft{-1};  // bytes the disk still takes; -1: no limit

  std::atomic<int64_t> count{0};
  // Set by a failure and never cleared, not even by Disarm or a new arming.
  std::atomic<bool> fired{false};
  std::atomic<Mode> mode{Mode::None};
  std::atomic<int64_t> target{0};
  std::atomic<bool> persistent{false};
  std::atomic<int> exitCode{kStopExitCode};
  std::atomic<bool> recording{false};
  std::mutex callsMutex;
  std::vector<std::string> calls;
  Durability durability;
};

class FaultInjectingFileSystem::WrappedFile final : public File {
 public:
  // The file shares ownership of Shared, so the count and the records stay valid even if the
  // injector that opened it is destroyed first.
  WrappedFile(std::shared_ptr<Shared> shared, std::unique_ptr<File> inner, std::string path, std::string disk)
      : shared_(std::move(shared)), inner_(std::move(inner)), path_(std::move(path)), disk_(std::move(disk)) {}

  int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!shared_->Admit("Write " + path_)) return -1;
    // A write that does not fit whole fails, as write(2) on a full disk ends with ENOSPC.
    if (count > 0 && shared_->Room(count, true) == 0) return -1;
    shared_->durability.BeforeBytesChange(disk_);
    return inner_->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, FileSeek origin) override { return inner_->Seek(offset, origin); }
  int64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    if (!shared_->Admit("Sync " + path_)) return false;
    if (!inner_->Sync()) return false;
    shared_->durability.BytesSynced(disk_);
    return true;
  }
  // Reading through a mapping mutates nothing, so it is passed through like Read.
  std::unique_ptr<FileMapping> MapReadOnly() override { return inner_->MapReadOnly(); }
  int64_t CopyFrom(File* source, int64_t count) override {
    if (!shared_->Admit("CopyFrom " + path_)) return -1;
    const int64_t granted = count > 0 ? shared_->Room(count, false) : count;
    if (count > 0 && granted == 0) return -1;
    shared_->durability.BeforeBytesChange(disk_);
    // The inner file may copy inside the kernel only when it is handed the other inner file.
    auto* wrapped = dynamic_cast<WrappedFile*>(source);
    const int64_t copied = inner_->CopyFrom(wrapped != nullptr ? wrapped->inner_.get() : source, granted);
    // Room asked for but not used (the source ended first) is the disk's again.
    shared_->GiveBack(granted - std::max<int64_t>(copied, 0));
    return copied;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<File> inner_;
  // The path as the caller gave it, used in the record of calls.
  std::string path_;
  // The resolved path at the time of opening, used as the key for Durability.
  std::string disk_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem* inner)
    : inner_(inner), shared_(std::make_shared<Shared>()) {}

// Builds a view. inner_ is taken from the member, since the parameter has been moved from by then,
// and this relies on ownedInner_ being declared before inner_.
FaultInjectingFileSystem::FaultInjectingFileSystem(std::unique_ptr<FileSystem> ownedInner, std::shared_ptr<Shared> shared,
                                                   std::string root)
    : ownedInner_(std::move(ownedInner)), root_(std::move(root)), inner_(ownedInner_.get()), shared_(std::move(shared)) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

void FaultInjectingFileSystem::FailAt(int64_t n, Persistence persistence) {
  // n is compared with the running count and does not start again here. After 10 calls, arming a
  // single failure at 3 never fires, while FromThenOn fails the very next call.
  shared_->target = n;
  shared_->persistent = persistence == Persistence::FromThenOn;
  shared_->mode = Shared::Mode::Fail;
}

void FaultInjectingFileSystem::FillDiskAfter(int64_t bytes) { shared_->spaceLeft = bytes; }

void FaultInjectingFileSystem::StopAt(int64_t n, int exitCode) {
  shared_->target = n;
  shared_->exitCode = exitCode;
  shared_->mode = Shared::Mode::Stop;
}

void FaultInjectingFileSystem::PowerCutAt(int64_t n, int exitCode) {
  shared_->target = n;
  shared_->exitCode = exitCode;
  shared_->mode = Shared::Mode::PowerCut;
}

void FaultInjectingFileSystem::LoseUnsyncedChanges() { shared_->durability.LoseUnsynced(); }

void FaultInjectingFileSystem::Disarm() { shared_->mode = Shared::Mode::None; }

int64_t FaultInjectingFileSystem::MutatingCalls() const { return shared_->count.load(); }

bool FaultInjectingFileSystem::Fired() const { return shared_->fired.load(); }

void FaultInjectingFileSystem::SetRecording(bool on) { shared_->recording = on; }

std::vector<std::string> FaultInjectingFileSystem::Calls() const {
  std::lock_guard<std::mutex> lock(shared_->callsMutex);
  return shared_->calls;
}

std::string FaultInjectingFileSystem::OnDisk(const std::string& path) const {
  std::string native = NativeOf(path);
  // Relative paths given to a view hang below its root: with root "/r", "a/b" becomes "/r/a/b" and
  // an empty path becomes "/r". Absolute paths are left as they are.
  if (!root_.empty() && native.rfind('/', 0) != 0) {
    native = native.empty() ? NativeOf(root_) : NativeOf(root_) + "/" + native;
  }
  return AsOnDisk(native);
}

std::unique_ptr<FileSystem> FaultInjectingFileSystem::Beneath(const std::string& root) {
  std::unique_ptr<FileSystem> view = inner_->Beneath(root);
  if (!view) return nullptr;
  return std::unique_ptr<FileSystem>(new FaultInjectingFileSystem(std::move(view), shared_, root));
}

std::unique_ptr<File> FaultInjectingFileSystem::OpenFile(const std::string& path, const FileOpenMode& mode) {
  std::string disk;
  bool existed = true;
  // Opening an existing file changes nothing, so it bypasses the count and leaves disk empty until
  // the open has succeeded.
  if (mode.creation != FileCreation::OpenExisting) {
    if (!shared_->Admit("OpenFile " + path)) return nullptr;
    disk = OnDisk(path);
    std::error_code error;
    // Must be asked before the open, which may create the file and hide the difference.
    existed = fs::exists(fs::symlink_status(disk, error));
    // OpenAlways on a file that is already there leaves its bytes alone, so nothing is saved yet.
    // The first Write or CopyFrom does that.
    if (!existed || mode.creation == FileCreation::CreateAlways) shared_->durability.BeforeBytesChange(disk);
  }
  std::unique_ptr<File> file = inner_->OpenFile(path, mode);
  if (!file) return nullptr;
  if (disk.empty()) disk = OnDisk(path);
  // Only a new name is a change to the folder. Truncating an existing file is covered by its saved
  // bytes.
  if (!existed) {
    shared_->durability.EntryChanged(ParentOf(disk), [disk] {
      std::error_code error;
      fs::remove(disk, error);
    });
  }
  return std::make_unique<WrappedFile>(shared_, std::move(file), path, disk);
}

bool FaultInjectingFileSystem::MakeDirectories(const std::string& path) {
  if (!shared_->Admit("MakeDirectories " + path)) return false;
  const std::string disk = OnDisk(path);
  std::vector<std::string> missing;
  std::error_code error;
  // Walks upwards to the first folder that exists. For "a/b/c" with only "a" present, missing
  // becomes "a/b/c", "a/b".
  for (std::string folder = disk; !folder.empty() && folder != "/" && folder != "." &&
                                  !fs::exists(fs::symlink_status(folder, error));
       folder = ParentOf(folder)) {
    missing.push_back(folder);
  }
  const bool made = inner_->MakeDirectories(path);
  // Filed from the outermost folder inwards, so that a power cut, which works backwards, removes
  // the deepest first. This runs even when the call failed, since part of the chain may have been
  // made, and it ends at the first folder that is absent.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string folder = *it;
    if (!fs::is_directory(fs::symlink_status(folder, error))) break;
    // Each new folder is an entry of its own parent, so making "a/b/c" durable takes a sync of "a"
    // and one of "a/b".
    shared_->durability.EntryChanged(ParentOf(folder), [folder] {
      std::error_code ignored;
      // Removes the contents too: files whose entries were synced into this folder are still
      // there, but cannot outlast the folder itself.
      fs::remove_all(folder, ignored);
    });
  }
  return made;
}

bool FaultInjectingFileSystem::RemoveEmptyDirectory(const std::string& path) {
  if (!shared_->Admit("RemoveEmptyDirectory " + path)) return false;
  const std::string disk = OnDisk(path);
  std::error_code error;
  // Read while the folder still exists, so that the undo can recreate it with the same
  // permissions.
  const fs::perms perms = fs::status(disk, error).permissions();
  if (!inner_->RemoveEmptyDirectory(path)) return false;
  shared_->durability.EntryChanged(ParentOf(disk), [disk, perms] {
    std::error_code ignored;
    fs::create_directory(disk, ignored);
    fs::permissions(disk, perms, fs::perm_options::replace, ignored);
  });
  return true;
}

// The durable state of the file or tree at disk, and how to put it back.
std::function<void()> FaultInjectingFileSystem::SaveForUndo(const std::string& disk) {
  std::error_code error;
  const fs::file_status top = fs::symlink_status(disk, error);
  std::vector<SavedEntry> saved;
  if (fs::is_regular_file(top)) {
    // Takes the durable bytes, not the current ones, so a file with unsynced writes comes back as
    // it was at its last sync.
    saved.push_back({"", false, shared_->durability.DurableBytesOf(disk), top.permissions()});
  } else if (fs::is_directory(top)) {
    saved.push_back({"", true, "", top.permissions()});
    // A folder is visited before its contents, so recreating the entries in saved order finds each
    // parent in place. Entries that are not durable yet are saved as well, and their own older
    // undo steps run later and take them away again.
    for (auto it = fs::recursive_directory_iterator(disk, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const fs::file_status status = it->symlink_status(error);
      // Keeps the leading slash: for the tree "t", the file "t/a" is saved as "/a", and disk +
      // relative gives the full path again.
      const std::string relative = it->path().string().substr(disk.size());
      if (fs::is_directory(status)) {
        saved.push_back({relative, true, "", status.permissions()});
      } else if (fs::is_regular_file(status)) {
        saved.push_back({relative, false, shared_->durability.DurableBytesOf(it->path().string()), status.permissions()});
      }
    }
  } else {
    // Links and other special entries are not tracked, so callers must expect an empty function.
    return nullptr;
  }
  return [disk, saved] {
    std::error_code ignored;
    for (const SavedEntry& entry : saved) {
      const std::string path = disk + entry.relative;
      if (entry.folder) {
        fs::create_directory(path, ignored);
      } else {
        { std::ofstream create(path, std::ios::binary | std::ios::app); }
        WriteBytes(path, entry.bytes, entry.perms);
      }
    }
    // Folder permissions last: a read-only folder must first be filled.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->folder) fs::permissions(disk + it->relative, it->perms, fs::perm_options::replace, ignored);
    }
  };
}

bool FaultInjectingFileSystem::RemoveTree(const std::string& path) {
  if (!shared_->Admit("RemoveTree " + path)) return false;
  const std::string disk = OnDisk(path);
  // Taken before the removal, after which there would be nothing left to read.
  std::function<void()> undo = SaveForUndo(disk);
  if (!inner_->RemoveTree(path)) return false;
  if (undo) {
    // The undo already holds the durable bytes. An entry left behind would be mistaken for those
    // of a later file with the same name.
    shared_->durability.BytesMoved(disk, std::nullopt);
    shared_->durability.EntryChanged(ParentOf(disk), std::move(undo));
  }
  return true;
}

bool FaultInjectingFileSystem::RemoveFile(const std::string& path) {
  if (!shared_->Admit("RemoveFile " + path)) return false;
  const std::string disk = OnDisk(path);
  std::error_code error;
  std::function<void()> undo = fs::is_regular_file(fs::symlink_status(disk, error)) ? SaveForUndo(disk) : nullptr;
  if (!inner_->RemoveFile(path)) return false;
  if (undo) {
    shared_->durability.BytesMoved(disk, std::nullopt);
    shared_->durability.EntryChanged(ParentOf(disk), std::move(undo));
  }
  return true;
}

bool FaultInjectingFileSystem::RenameReplacing(const std::string& from, const std::string& to) {
  if (!shared_->Admit("RenameReplacing " + from + " -> " + to)) return false;
  // Both names are resolved before the rename, while the source can still be looked up on the
  // disk.
  const std::string fromDisk = OnDisk(from);
  const std::string toDisk = OnDisk(to);
  if (!inner_->RenameReplacing(from, to)) return false;
  shared_->durability.BytesMoved(fromDisk, toDisk);
  shared_->durability.FolderSynced(ParentOf(toDisk));
  return true;
}

bool FaultInjectingFileSystem::RenameReplacingUnsynced(const std::string& from, const std::string& to) {
  if (!shared_->Admit("RenameReplacingUnsynced " + from + " -> " + to)) return false;
  const std::string fromDisk = OnDisk(from);
  const std::string toDisk = OnDisk(to);
  std::error_code error;
  // The file about to be replaced has to be read now, because the rename destroys it.
  std::function<void()> restoreReplaced =
      fs::is_regular_file(fs::symlink_status(toDisk, error)) ? SaveForUndo(toDisk) : nullptr;
  if (!inner_->RenameReplacingUnsynced(from, to)) return false;
  shared_->durability.BytesMoved(fromDisk, toDisk);
  shared_->durability.EntryChanged(ParentOf(toDisk), [fromDisk, toDisk, restoreReplaced] {
    std::error_code ignored;
    // The source's folder may have been removed since, and the rename back needs it.
    fs::create_directories(ParentOf(fromDisk), ignored);
    // Moving back comes first, as it frees the target name. Restoring the replaced file first
    // would overwrite the moved one and then carry the wrong bytes to the source.
    fs::rename(toDisk, fromDisk, ignored);
    if (restoreReplaced) restoreReplaced();
  });
  return true;
}

bool FaultInjectingFileSystem::SyncFileSystem(const std::string& path) {
  if (!shared_->Admit("SyncFileSystem " + path)) return false;
  if (!inner_->SyncFileSystem(path)) return false;
  shared_->durability.AllSynced();
  return true;
}

bool FaultInjectingFileSystem::SyncDirectory(const std::string& path) {
  if (!shared_->Admit("SyncDirectory " + path)) return false;
  if (!inner_->SyncDirectory(path)) return false;
  // Resolved in the same way as the recorded folders, so another letter case or a trailing slash
  // still finds their changes.
  shared_->durability.FolderSynced(OnDisk(path));
  return true;
}

std::string FaultInjectingFileSystem::CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  if (!shared_->Admit("CreateUniqueFile " + folder + " " + prefix)) return std::string();
  std::string created = inner_->CreateUniqueFile(folder, prefix);
  if (!created.empty()) {
    // The name is known only from the result, so the change is filed afterwards. No bytes are
    // saved here, as the first write to the file does that.
    const std::string disk = OnDisk(created);
    shared_->durability.EntryChanged(ParentOf(disk), [disk] {
      std::error_code error;
      fs::remove(disk, error);
    });
  }
  return created;
}

namespace {

// Accepts a positive decimal number that fills the whole text: "12" gives 12, while "12x", "0",
// "-3", an empty value and an unset name give nothing. A number too large for the type becomes the
// largest one.
std::optional<int64_t> NumberFromEnvironment(const char* name) {
  const char* text = ::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  long long value = ::strtoll(text, &end, 10);
  if (*end != '\0' || value <= 0) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

FaultsFromEnvironment::FaultsFromEnvironment(FileSystem* inner) : inner_(inner) {
  std::optional<int64_t> stopAt = NumberFromEnvironment("TWK_FAULT_STOP_AT");
  std::optional<int64_t> powerCutAt = NumberFromEnvironment("TWK_FAULT_POWER_CUT_AT");
  std::optional<int64_t> failAt = NumberFromEnvironment("TWK_FAULT_FAIL_AT");
  if (!stopAt && !powerCutAt && !failAt) return;
  faults_ = std::make_unique<FaultInjectingFileSystem>(inner);
  std::optional<int64_t> code = NumberFromEnvironment("TWK_FAULT_EXIT_CODE");
  const int exitCode = code ? static_cast<int>(*code) : FaultInjectingFileSystem::kStopExitCode;
  if (stopAt) {
    faults_->StopAt(*stopAt, exitCode);
  } else if (powerCutAt) {
    faults_->PowerCutAt(*powerCutAt, exitCode);
  } else {
    faults_->FailAt(*failAt);
  }
}

FaultsFromEnvironment::~FaultsFromEnvironment() = default;

}  // namespace twk::test
