#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace twk::test {

// A FileSystem that forwards every call to another one, numbers the mutating calls, and at the
// armed call either fails it, ends the process on the spot, or cuts the power.
//
// Mutating calls, numbered from 1 in the order they reach this object (across threads):
//   OpenFile with CreateAlways, CreateNew or OpenAlways; File::Write; File::Sync; File::CopyFrom;
//   MakeDirectories; RemoveEmptyDirectory; RemoveTree; RemoveFile; RenameReplacing;
//   RenameReplacingUnsynced; SyncDirectory; SyncFileSystem; CreateUniqueFile.
// Reads, queries and opens of existing files are forwarded without being counted.
//
// A failed call is not forwarded and returns what the interface returns on failure (nullptr, -1,
// false, empty), with an I/O error as its system reason (LastSystemError). A full disk
// (FillDiskAfter) fails the writes beyond its room with the system's disk-full error, as a file
// system that ran out of space does. A stop calls _exit(exitCode) before the call is forwarded: no destructor, no
// flush, no cleanup runs, as if the process had been killed between two system calls.
//
// A power cut also ends the process before the call, but first takes back from the disk what a
// machine losing its power would lose: every effect that no sync made durable, newest first.
//   - The bytes of a file (writes, truncations, copies) are durable once File::Sync succeeded on
//     it; until then a cut brings back the bytes it had at its last sync (nothing for a new file).
//   - A change to a folder's entries (a file created, a file or folder made or removed, a whole
//     tree removed) is durable once SyncDirectory of that folder succeeded; until then a cut
//     undoes it (a removed file comes back with its durable bytes and permissions).
//   - RenameReplacing is durable when it returns, as the interface promises, and like the sync it
//     performs it makes the other changes of the target's folder durable too. The bytes travel
//     with the file: a file renamed before its bytes were synced is empty after a cut.
//     RenameReplacingUnsynced is a change of the target's folder like the others: until that
//     folder is synced, a cut moves the file back and brings back what it replaced.
//   - SyncFileSystem makes every change so far durable.
// Changes below a folder whose own removal became durable are not brought back. Paths are taken
// on the disk as the inner file system resolves them, letter case included. Tests use it on
// trees of test files only: it reads each file it must be able to restore.
//
// Typical crash loop:
//   for (int64_t n = 1;; ++n) {
//     FaultInjectingFileSystem faults(realFs);
//     faults.StopAt(n);                    // in a forked child
//     ... run the work; if !faults.Fired() the loop is over ...
//   }
//
// Thread-safe; the File objects it returns wrap the inner ones and share its counter. Beneath
// returns the inner file system's view wrapped the same way, sharing the counter, the arming and
// the record with this object (arming either arms both), so calls through a view are numbered
// and faulted in the same sequence.
class FaultInjectingFileSystem final : public FileSystem {
 public:
  // The exit code of a stop unless StopAt is told otherwise.
  static constexpr int kStopExitCode = 86;

  enum class Persistence {
    Once,        // only call N fails; later calls are forwarded
    FromThenOn,  // call N and every later mutating call fail
  };

  // inner is not owned and must outlive this object.
  explicit FaultInjectingFileSystem(FileSystem* inner);
  ~FaultInjectingFileSystem() override;

  // Arms a failure at mutating call n (1-based). Replaces any earlier arming.
  void FailAt(int64_t n, Persistence persistence = Persistence::Once);
  // From now on, File::Write and File::CopyFrom may put bytes more in all; what goes beyond fails
  // as on a full disk (a copy takes what still fits first). Independent of the other armings.
  void FillDiskAfter(int64_t bytes);
  // Arms a stop of the process at mutating call n (1-based). Replaces any earlier arming.
  void StopAt(int64_t n, int exitCode = kStopExitCode);
  // Arms a power cut at mutating call n (1-based): what was not durable is lost, then the process
  // stops with exitCode. Replaces any earlier arming.
  void PowerCutAt(int64_t n, int exitCode = kStopExitCode);
  // Takes back, now, what a power cut would lose (the process goes on; for tests of the model).
  void LoseUnsyncedChanges();
  // Forwards everything from now on; the count goes on.
  void Disarm();

  // Mutating calls seen so far (failed ones included).
  int64_t MutatingCalls() const;
  // True once an armed failure has been returned.
  bool Fired() const;

  // When on, every mutating call is appended to Calls() as "<Operation> <path>" (a rename as
  // "RenameReplacing <from> -> <to>"), whether it was forwarded or failed.
  void SetRecording(bool on);
  std::vector<std::string> Calls() const;

  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override;
  bool PathExists(const std::string& path) override { return inner_->PathExists(path); }
  bool IsDirectory(const std::string& path) override { return inner_->IsDirectory(path); }
  std::optional<int64_t> FileSize(const std::string& path) override { return inner_->FileSize(path); }
  std::optional<FileStamp> StampOf(const std::string& path) override { return inner_->StampOf(path); }
  bool MakeDirectories(const std::string& path) override;
  bool RemoveEmptyDirectory(const std::string& path) override;
  bool RemoveTree(const std::string& path) override;
  bool RemoveFile(const std::string& path) override;
  bool RenameReplacing(const std::string& from, const std::string& to) override;
  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& path) override;
  bool SyncFileSystem(const std::string& path) override;
  bool ListDirectory(const std::string& path, const std::string& pattern,
                     std::vector<DirectoryEntry>* entries) override {
    return inner_->ListDirectory(path, pattern, entries);
  }
  std::optional<uint64_t> FreeSpace(const std::string& path) override { return inner_->FreeSpace(path); }
  std::string TemporaryFolder() override { return inner_->TemporaryFolder(); }
  std::string ProgramPath() override { return inner_->ProgramPath(); }
  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override;
  std::unique_ptr<FileSystem> Beneath(const std::string& root) override;
  std::optional<PathRefusal> RefusalOf(const std::string& path) override { return inner_->RefusalOf(path); }

 private:
  class WrappedFile;
  class Durability;
  struct Shared;

  // What puts the file or tree at disk back as it was durable, or nothing when there is none.
  std::function<void()> SaveForUndo(const std::string& disk);

  FaultInjectingFileSystem(std::unique_ptr<FileSystem> ownedInner, std::shared_ptr<Shared> shared,
                           std::string root);

  // The path on the disk that path names (for a view: below its root).
  std::string OnDisk(const std::string& path) const;

  std::unique_ptr<FileSystem> ownedInner_;  // a view of the inner file system, or nothing
  std::string root_;                        // the view's root, or empty
  FileSystem* inner_;
  std::shared_ptr<Shared> shared_;
};

// For test programs built from tests/: when the environment names a fault, an injector over inner
// (not owned), armed as it says; the program hands Files() to what it runs.
//   TWK_FAULT_STOP_AT=N    stop the process at mutating call N
//   TWK_FAULT_POWER_CUT_AT=N  cut the power at mutating call N
//   TWK_FAULT_FAIL_AT=N    fail mutating call N (once)
//   TWK_FAULT_EXIT_CODE=C  exit code of the stop (default 86)
// Without these variables nothing is replaced.
class FaultsFromEnvironment {
 public:
  explicit FaultsFromEnvironment(FileSystem* inner);
  ~FaultsFromEnvironment();
  FaultsFromEnvironment(const FaultsFromEnvironment&) = delete;
  FaultsFromEnvironment& operator=(const FaultsFromEnvironment&) = delete;

  // The injector, or nullptr when the environment named no fault.
  FaultInjectingFileSystem* Faults() { return faults_.get(); }
  // The injector when there is one, else inner.
  FileSystem& Files() { return faults_ ? *faults_ : *inner_; }

 private:
  FileSystem* inner_;
  std::unique_ptr<FaultInjectingFileSystem> faults_;
};

}  // namespace twk::test
