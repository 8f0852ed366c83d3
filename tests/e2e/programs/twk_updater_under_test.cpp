// The updater's start-up, exactly as twk-updater runs it, under test-only conditions that a
// machine cannot give an end-to-end test. Each is chosen by an environment variable:
//
//   TWK_TEST_STOP_AT=N             stop the process (exit 86, no cleanup) at mutating file-system
//                                  call N below TWK_TEST_FAULT_SCOPE (the installation folder)
//   TWK_TEST_POWER_CUT_AT=N        the same, but first lose what no sync made durable there; N one
//                                  past the last call cuts the power just after the run
//   TWK_TEST_FAIL_AT=N             fail mutating call N below TWK_TEST_FAULT_SCOPE once (the call
//                                  reports failure, the run goes on); when it fired, the run's
//                                  last line on standard error is kFailedLine
//   TWK_TEST_STOP_AT_STAGED_MOVE=1 stop the process (exit 86, no cleanup) just before the first
//                                  staged file is moved into the installation, when the working
//                                  folders hold everything the patch prepared
//   TWK_TEST_SLOW_COPY_MS=M        every block written into a patch archive in the working folder
//                                  takes M ms longer
//   TWK_TEST_STANDARD_USER=1       the user is no administrator and cannot write the installation;
//                                  TWK_ELEVATION_COMMAND names the stand-in elevation command
//   TWK_TEST_QUICK_VERSION_CHECK=1 the first version check does not animate its three seconds
//   TWK_TEST_PUBLIC_KEY=LINE       releases must be signed with this minisign public key (a build
//                                  sets its key with TWK_UPDATE_PUBLIC_KEY)
//   TWK_TEST_OPEN_LOG=FILE         every file the run opens is appended to FILE, a line each
//   TWK_TEST_USER_HIVE=PATH        with TWK_REGISTRY_DIR: HKEY_USERS\<another user's SID> is that
//                                  user's own hive at PATH, which must belong to the numeric user
//                                  TWK_TEST_USER_HIVE_OWNER (as the root copy reads a user's hive)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/Startup.h"
#include "base/Text.h"
#include "data/RegFileStore.h"
#include "fakes/FakeSystemInfo.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/ForwardingFileSystem.h"
#include "platform/FileSystem.h"
#include "platform/HttpTransport.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#ifndef _WIN32
#include "platform/posix/PosixProcessLauncher.h"
#endif
#include "system/CommandLine.h"
#include "updater/Updater.h"

namespace {

using twk::File;
using twk::FileSystem;

constexpr const char* kFailedLine = "test fault: the armed mutating call failed";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

class SlowFile final : public File {
 public:
  SlowFile(std::unique_ptr<File> inner, int milliseconds) : inner_(std::move(inner)), milliseconds_(milliseconds) {}
  int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds_));
    return inner_->Write(buffer, count);
  }
  int64_t CopyFrom(File* source, int64_t count) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds_));
    return inner_->CopyFrom(source, count);
  }
  int64_t Seek(int64_t offset, twk::FileSeek origin) override { return inner_->Seek(offset, origin); }
  int64_t Size() override { return inner_->Size(); }
  bool Sync() override { return inner_->Sync(); }

 private:
  std::unique_ptr<File> inner_;
  int milliseconds_;
};

// The test conditions, applied to the files a call opens or creates.
struct Conditions {
  int slowCopyMs = 0;
  bool readOnlyInstallation = false;
  std::string openLog;
  bool stopAtStagedMove = false;

  void BeforeRename(const std::string& from) const {
    if (stopAtStagedMove && Native(from).find("/tempPatch/patched/") != std::string::npos) {
      std::_Exit(twk::test::FaultInjectingFileSystem::kStopExitCode);
    }
  }

  std::unique_ptr<File> Opened(std::unique_ptr<File> file, const std::string& path, const twk::FileOpenMode& mode) const {
    const std::string native = Native(path);
    if (file && !openLog.empty()) {
      static std::mutex mutex;
      std::lock_guard<std::mutex> lock(mutex);
      if (std::FILE* log = std::fopen(openLog.c_str(), "a")) {
        std::fprintf(log, "%s\n", native.c_str());
        std::fclose(log);
      }
    }
    if (file && slowCopyMs > 0 && mode.access != twk::FileAccess::Read &&
        (native.find("/tempPatch/patch_") != std::string::npos ||
         native.find("/tempPatch/tmp_patch_") != std::string::npos)) {
      return std::make_unique<SlowFile>(std::move(file), slowCopyMs);
    }
    return file;
  }
  bool MayCreateIn(const std::string& folder, FileSystem& real) const {
    return !readOnlyInstallation || Native(folder) == Native(real.TemporaryFolder());
  }
};

// A view taken through the test file system keeps its conditions.
class TestView final : public twk::test::ForwardingFileSystem {
 public:
  TestView(std::unique_ptr<FileSystem> view, const Conditions* conditions, FileSystem* real)
      : ForwardingFileSystem(view.get()), view_(std::move(view)), conditions_(conditions), real_(real) {}

  std::unique_ptr<File> OpenFile(const std::string& path, const twk::FileOpenMode& mode) override {
    return conditions_->Opened(ForwardingFileSystem::OpenFile(path, mode), path, mode);
  }
  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override {
    if (!conditions_->MayCreateIn(folder, *real_)) return "";
    return ForwardingFileSystem::CreateUniqueFile(folder, prefix);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    conditions_->BeforeRename(from);
    return ForwardingFileSystem::RenameReplacing(from, to);
  }
  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override {
    conditions_->BeforeRename(from);
    return ForwardingFileSystem::RenameReplacingUnsynced(from, to);
  }
  std::unique_ptr<FileSystem> Beneath(const std::string& root) override {
    std::unique_ptr<FileSystem> view = ForwardingFileSystem::Beneath(root);
    if (!view) return nullptr;
    return std::make_unique<TestView>(std::move(view), conditions_, real_);
  }

 private:
  std::unique_ptr<FileSystem> view_;
  const Conditions* conditions_;
  FileSystem* real_;
};

// Sends calls on paths below scope to the fault injector and every other call straight to the
// real file system, so that only the installation's steps are counted.
class TestFileSystem final : public FileSystem {
 public:
  TestFileSystem(FileSystem* real, FileSystem* scoped, std::string scope) : real_(real), scoped_(scoped), scope_(std::move(scope)) {}

  Conditions conditions;

  std::unique_ptr<File> OpenFile(const std::string& path, const twk::FileOpenMode& mode) override {
    return conditions.Opened(Pick(path)->OpenFile(path, mode), path, mode);
  }
  bool PathExists(const std::string& path) override { return real_->PathExists(path); }
  bool IsDirectory(const std::string& path) override { return real_->IsDirectory(path); }
  std::optional<int64_t> FileSize(const std::string& path) override { return real_->FileSize(path); }
  std::optional<twk::FileStamp> StampOf(const std::string& path) override { return real_->StampOf(path); }
  bool MakeDirectories(const std::string& path) override { return Pick(path)->MakeDirectories(path); }
  bool RemoveEmptyDirectory(const std::string& path) override { return Pick(path)->RemoveEmptyDirectory(path); }
  bool RemoveTree(const std::string& path) override { return Pick(path)->RemoveTree(path); }
  bool RemoveFile(const std::string& path) override { return Pick(path)->RemoveFile(path); }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    conditions.BeforeRename(from);
    return (InScope(from) || InScope(to) ? scoped_ : real_)->RenameReplacing(from, to);
  }
  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override {
    conditions.BeforeRename(from);
    return (InScope(from) || InScope(to) ? scoped_ : real_)->RenameReplacingUnsynced(from, to);
  }
  bool SyncDirectory(const std::string& path) override { return Pick(path)->SyncDirectory(path); }
  bool SyncFileSystem(const std::string& path) override { return Pick(path)->SyncFileSystem(path); }
  bool ListDirectory(const std::string& path, const std::string& pattern,
                     std::vector<twk::DirectoryEntry>* entries) override {
    return real_->ListDirectory(path, pattern, entries);
  }
  std::optional<uint64_t> FreeSpace(const std::string& path) override { return real_->FreeSpace(path); }
  std::string TemporaryFolder() override { return real_->TemporaryFolder(); }
  std::string ProgramPath() override { return real_->ProgramPath(); }
  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override {
    if (!conditions.MayCreateIn(folder, *real_)) return "";
    return Pick(folder)->CreateUniqueFile(folder, prefix);
  }
  // A view of the installation (or of a folder in it) counts every call made through it, and keeps
  // the conditions.
  std::unique_ptr<FileSystem> Beneath(const std::string& root) override {
    std::unique_ptr<FileSystem> view = Pick(root)->Beneath(root);
    if (!view) return nullptr;
    return std::make_unique<TestView>(std::move(view), &conditions, real_);
  }

 private:
  bool InScope(const std::string& path) const {
    if (scope_.empty()) return false;
    const std::string native = Native(path);
    return native.compare(0, scope_.size(), scope_) == 0 &&
           (native.size() == scope_.size() || native[scope_.size()] == '/');
  }
  FileSystem* Pick(const std::string& path) const { return InScope(path) ? scoped_ : real_; }

  FileSystem* real_;
  FileSystem* scoped_;
  std::string scope_;
};

}  // namespace

int main(int argc, char** argv) {
  // Set up before the platform is copied, as the updater's own start does.
  twk::UseSystemHttpTransport();
  twk::Platform platform = twk::DefaultPlatform();
  FileSystem* real = platform.files;
  twk::test::FaultInjectingFileSystem faults(real);
  if (!Env("TWK_TEST_STOP_AT").empty()) faults.StopAt(std::atoll(Env("TWK_TEST_STOP_AT").c_str()));
  const int64_t powerCutAt = std::atoll(Env("TWK_TEST_POWER_CUT_AT").c_str());
  if (powerCutAt > 0) faults.PowerCutAt(powerCutAt);
  if (!Env("TWK_TEST_FAIL_AT").empty()) faults.FailAt(std::atoll(Env("TWK_TEST_FAIL_AT").c_str()));
  // A disk that takes only so many more bytes below the fault scope.
  const int64_t diskFullAfter = std::atoll(Env("TWK_TEST_DISK_FULL_AFTER").c_str());
  if (!Env("TWK_TEST_DISK_FULL_AFTER").empty()) faults.FillDiskAfter(diskFullAfter);
  TestFileSystem files(real, &faults, Native(Env("TWK_TEST_FAULT_SCOPE")));
  files.conditions.slowCopyMs = std::atoi(Env("TWK_TEST_SLOW_COPY_MS").c_str());
  files.conditions.openLog = Env("TWK_TEST_OPEN_LOG");
  files.conditions.stopAtStagedMove = Env("TWK_TEST_STOP_AT_STAGED_MOVE") == "1";
  platform.files = &files;

  twk::test::FakeSystemInfo standardUser;
  if (Env("TWK_TEST_STANDARD_USER") == "1") {
    standardUser.versionKnown = false;
    standardUser.administrator = false;
    standardUser.elevationType = 1;
    standardUser.userSid = platform.system != nullptr ? platform.system->UserSid() : std::nullopt;
    standardUser.documentsFolder = platform.system != nullptr ? platform.system->DocumentsFolder() : "";
    standardUser.elevationCommand = Env("TWK_ELEVATION_COMMAND");
    platform.system = &standardUser;
    files.conditions.readOnlyInstallation = true;
  }
#ifndef _WIN32
  // Elevation goes through the elevation command of the system facts in force.
  std::unique_ptr<twk::ProcessLauncher> launcher = twk::MakePosixProcessLauncher(platform.system);
  platform.processes = launcher.get();
#endif
  if (Env("TWK_TEST_QUICK_VERSION_CHECK") == "1") twk::Updater::SetFirstVersionCheckStep(std::chrono::milliseconds(0));
  // The fault injector counts the calls of one thread, so that a stop point names the same call
  // in every run: a run with faults prepares its files one after the other.
  if (!Env("TWK_TEST_FAULT_SCOPE").empty()) twk::Updater::SetPreparationWorkers(1);
  if (!Env("TWK_TEST_PREPARATION_WORKERS").empty()) {
    twk::Updater::SetPreparationWorkers(static_cast<size_t>(std::atoi(Env("TWK_TEST_PREPARATION_WORKERS").c_str())));
  }
  if (!Env("TWK_TEST_PUBLIC_KEY").empty()) twk::Updater::SetTrustedPublicKey(Env("TWK_TEST_PUBLIC_KEY"));
  std::unique_ptr<twk::RegFileStore> userHiveRegistry;
  if (!Env("TWK_TEST_USER_HIVE").empty() && !Env("TWK_REGISTRY_DIR").empty()) {
    const std::string folder = Env("TWK_REGISTRY_DIR");
    twk::RegistryFiles registryFiles{folder + "/HKEY_LOCAL_MACHINE.reg", folder + "/HKEY_CURRENT_USER.reg",
                                     folder + "/HKEY_USERS.reg", ""};
    const std::string hive = Env("TWK_TEST_USER_HIVE");
    const uint64_t owner = std::strtoull(Env("TWK_TEST_USER_HIVE_OWNER").c_str(), nullptr, 10);
    registryFiles.userHive = [hive, owner](const std::string&) { return twk::RegistryFiles::UserHive{hive, owner}; };
    userHiveRegistry = std::make_unique<twk::RegFileStore>(*platform.files, registryFiles);
    platform.registry = userHiveRegistry.get();
  }

  const int code = twk::RunEntry(platform, twk::JoinCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
  // A cut armed one past the last call comes just after the run: the power goes before the
  // machine has written back what no sync made durable.
  if (powerCutAt > 0 && faults.MutatingCalls() + 1 == powerCutAt) {
    faults.LoseUnsyncedChanges();
    std::_Exit(twk::test::FaultInjectingFileSystem::kStopExitCode);
  }
  if (faults.Fired()) std::fprintf(stderr, "\n%s\n", kFailedLine);
  return code;
}
