#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace twk {

// The file system as the program sees it. Every effect on the disk goes through this interface so
// that a test can fail or stop the process at any mutating call (see tests/fakes). Paths may use
// "\" or "/"; an implementation maps both to its native separator.
//
// Failures are reported by results (false, -1, nullptr, empty), never by exceptions: callers turn
// them into their own messages. Implementations are thread-safe; a File is used by one thread.

enum class FileAccess { Read, Write, ReadWrite };

// None: no other open of the file, in this or another process, may coexist with this one (taken
// as an exclusive advisory lock). Read: other opens with Read sharing may coexist.
enum class FileSharing { None, Read };

enum class FileCreation {
  CreateAlways,  // create, or truncate an existing file
  CreateNew,     // create; fail when the file exists
  OpenAlways,    // open, or create when missing; the contents stay
  OpenExisting,  // open; fail when missing
};

struct FileOpenMode {
  FileAccess access = FileAccess::Read;
  FileSharing sharing = FileSharing::Read;
  FileCreation creation = FileCreation::OpenExisting;
  bool randomAccess = false;  // a hint that reads will jump around
  bool followLinks = true;    // false: refuse to open a symbolic link as the file itself
  // true: only a regular file that belongs to this user opens; anything else (another user's file,
  // a FIFO, a device) fails at once, without blocking. For files in the temporary folder.
  bool ownRegularFile = false;
  // true: only a regular file opens; anything else (a FIFO, a device, a directory) fails at once,
  // without blocking.
  bool regularFileOnly = false;
  // Set: only a regular file that belongs to this user (the system's numeric user id) opens, as
  // with regularFileOnly. For reading a file of another user's on their behalf. A system without
  // numeric user ids fails every such open.
  std::optional<uint64_t> owner = std::nullopt;
};

enum class FileSeek { Begin = 0, Current = 1, End = 2 };

// A read-only view of a whole file's bytes as they were when it was mapped, valid while this
// object lives (it may outlive the File). The file must not shrink meanwhile: on most systems,
// touching a page past a new end kills the process. Map only files that every writer opens
// without sharing, so that holding the File for reading keeps them from changing.
class FileMapping {
 public:
  virtual ~FileMapping() = default;
  virtual const uint8_t* Bytes() const = 0;
  virtual int64_t Size() const = 0;
  // Tells the system that the pages of this range need not stay in the process's memory: they
  // still read the same, and are brought back from the file (usually from its cache) when touched
  // again. Lets a reader of a large file keep its resident size bounded. The default does nothing.
  virtual void Release(int64_t offset, int64_t length) {
    (void)offset;
    (void)length;
  }
};

// An open file; closed by its destructor.
class File {
 public:
  virtual ~File() = default;
  // Reads up to count bytes; returns how many were read, 0 at the end, -1 on failure.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes all count bytes; returns count, or -1 on failure. A mutating call.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position, or -1 on failure.
  virtual int64_t Seek(int64_t offset, FileSeek origin) = 0;
  // Returns the size in bytes, or -1 on failure.
  virtual int64_t Size() = 0;
  // Makes what was written durable. A mutating call.
  virtual bool Sync() = 0;
  // Copies up to count bytes from source's position to this file's position, advancing both;
  // returns how many were copied, 0 at the end of source, -1 on failure. A mutating call. The
  // default reads and writes through a buffer; an implementation may copy inside the kernel.
  virtual int64_t CopyFrom(File* source, int64_t count);
  // Maps the whole file for reading, or nullptr when it cannot be mapped (the default, an empty
  // file, a file opened without read access): callers then read it with Read.
  virtual std::unique_ptr<FileMapping> MapReadOnly() { return nullptr; }
};

enum class EntryType { File, Directory, SymbolicLink, Other };

// What identifies one version of a file: when any field differs, the file may have changed.
struct FileStamp {
  int64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  int64_t changedNanoseconds = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

struct DirectoryEntry {
  std::string name;
  EntryType type = EntryType::File;
};

// Why a view (FileSystem::Beneath) refuses a path.
struct PathRefusal {
  enum class Reason {
    Outside,    // neither the view's root nor below it, or a ".." component
    Link,       // a component is a symbolic link
    Ambiguous,  // the exact name is missing and several entries differ from it only in letter case
  };
  Reason reason = Reason::Outside;
  // Native form. Outside: the path as given; Link: the link itself; Ambiguous: the folder that
  // holds the names.
  std::string path;
  std::string root;                // the view's root, as given
  std::vector<std::string> names;  // Ambiguous: the entries that match, sorted
};

// One line for a person, naming the path (and the names), e.g.
// "/games/MP/data is a symbolic link; links are not followed below /games".
std::string DescribeRefusal(const PathRefusal& refusal);

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens or creates a file. A creating or truncating open is a mutating call. Returns nullptr on
  // failure, including a sharing conflict.
  virtual std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) = 0;

  virtual bool PathExists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // Size of a regular file, or nothing when it cannot be read.
  virtual std::optional<int64_t> FileSize(const std::string& path) = 0;
  // The stamp of a regular file, or nothing when it cannot be read or the file system cannot tell
  // one version of a file from another (the default): callers then cache nothing about the file.
  virtual std::optional<FileStamp> StampOf(const std::string& path) {
    (void)path;
    return std::nullopt;
  }

  // Creates the directory and every missing parent; true when it exists afterwards. Mutating.
  virtual bool MakeDirectories(const std::string& path) = 0;
  // Removes an empty directory. Mutating.
  virtual bool RemoveEmptyDirectory(const std::string& path) = 0;
  // Removes a directory and everything in it, without following links; true when it is gone
  // afterwards (also when it never existed). Mutating.
  virtual bool RemoveTree(const std::string& path) = 0;
  // Removes one file (or symbolic link). Mutating.
  virtual bool RemoveFile(const std::string& path) = 0;
  // Renames a file or directory, replacing an existing file at the target, and makes the rename
  // durable. A file that replaces another takes over its permissions. Fails across file systems:
  // callers copy and delete then. Mutating.
  virtual bool RenameReplacing(const std::string& from, const std::string& to) = 0;

  // Makes the changes to a directory's entries durable: the files and directories created, removed
  // or renamed in it since. Without it a power cut may undo them, even after the process went on
  // (a file's own bytes need File::Sync). False when it could not be done. Mutating.
  virtual bool SyncDirectory(const std::string& path) = 0;
  // Renames as RenameReplacing does, but leaves the rename to be made durable by a later
  // SyncDirectory of the target's folder or SyncFileSystem, so that many renames cost one sync.
  // Mutating.
  virtual bool RenameReplacingUnsynced(const std::string& from, const std::string& to) = 0;
  // Makes everything written to the file system that holds path durable: the bytes of every file
  // and the entries of every folder, in one call. False when it could not be done. Mutating.
  virtual bool SyncFileSystem(const std::string& path) = 0;

  // Lists the entries of a directory whose names match pattern ("*" any run, "?" one character;
  // "*.*" and "*" match every name). Without "." and "..". False when the directory cannot be read.
  virtual bool ListDirectory(const std::string& path, const std::string& pattern,
                             std::vector<DirectoryEntry>* entries) = 0;

  // Bytes available to this user on the file system that holds path.
  virtual std::optional<uint64_t> FreeSpace(const std::string& path) = 0;

  // The per-user temporary folder, created when missing; never a folder others can write to, and
  // the same folder for every process of the user under the same settings. Empty when none can be
  // had.
  virtual std::string TemporaryFolder() = 0;
  // Full path of the running program.
  virtual std::string ProgramPath() = 0;
  // Creates a new empty file named prefix followed by a unique suffix in folder and returns its
  // path, or empty on failure. Mutating.
  virtual std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) = 0;

  // A view of the tree below root. Every path given to the view must be root itself or lie below
  // it (the absolute form JoinPath makes, or relative to root); anything else fails. Each
  // component below root is resolved without following symbolic links (a link met on the way
  // fails the call, and nothing is touched), and, on a file system that tells letter case apart,
  // a component whose exact name is missing resolves to the one existing entry whose name differs
  // only in letter case (ASCII letters); two such entries fail the call (never guessed between).
  // Root itself is opened as given.
  //
  // The last component is never followed either: OpenFile, ListDirectory and MakeDirectories fail
  // on a link, IsDirectory and FileSize see the link, not its target, and RemoveFile, RemoveTree
  // and RenameReplacing act on the link itself. Only regular files are opened (a FIFO or a device
  // fails the open, without blocking). Operations on root itself (PathExists, IsDirectory,
  // MakeDirectories, RemoveEmptyDirectory, RemoveTree, ListDirectory, CreateUniqueFile) act on root
  // as given; renaming root through the view fails. TemporaryFolder and ProgramPath are this file
  // system's. Paths the view returns (CreateUniqueFile) are folder, as given, joined with the name.
  //
  // A failed call reports nothing itself. To learn why, ask the view RefusalOf(path) for the
  // path of the failed call: it names the link, the ambiguous names or the path outside root, or
  // is empty when the path resolves and the failure was of another kind (missing, denied, full).
  // Ask at once: it resolves the path again and tells what the tree holds now.
  //
  // The view is thread-safe like any file system, holds no open handle between calls, and must not
  // outlive this file system. Beneath on a view gives a view of a folder below its root, itself
  // opened without following links.
  virtual std::unique_ptr<FileSystem> Beneath(const std::string& root) = 0;

  // Why this file system refuses path (see Beneath): nothing for a path it accepts, and always
  // nothing for a file system that is not a view.
  virtual std::optional<PathRefusal> RefusalOf(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
};

}  // namespace twk
