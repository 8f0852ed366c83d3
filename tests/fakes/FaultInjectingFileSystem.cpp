#include "fakes/FaultInjectingFileSystem.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace twk::test {

// The counter, the arming and the record, shared by an injector, its views and their files.
struct FaultInjectingFileSystem::Shared {
  enum class Mode { None, Fail, Stop };

  // Counts one mutating call and applies the armed fault: true when the call may go ahead, false
  // when it must fail. Does not return when the fault is a stop.
  bool Admit(const std::string& description) {
    const int64_t n = ++count;
    if (recording) {
      std::lock_guard<std::mutex> lock(callsMutex);
      calls.push_back(description);
    }
    const Mode armed = mode;
    const int64_t at = target;
    if (armed == Mode::Stop && n == at) std::_Exit(exitCode);
    if (armed == Mode::Fail && (n == at || (persistent && n > at))) {
      fired = true;
      return false;
    }
    return true;
  }

  std::atomic<int64_t> count{0};
  std::atomic<bool> fired{false};
  std::atomic<Mode> mode{Mode::None};
  std::atomic<int64_t> target{0};
  std::atomic<bool> persistent{false};
  std::atomic<int> exitCode{kStopExitCode};
  std::atomic<bool> recording{false};
  std::mutex callsMutex;
  std::vector<std::string> calls;
};

class FaultInjectingFileSystem::WrappedFile final : public File {
 public:
  WrappedFile(std::shared_ptr<Shared> shared, std::unique_ptr<File> inner, std::string path)
      : shared_(std::move(shared)), inner_(std::move(inner)), path_(std::move(path)) {}

  int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!shared_->Admit("Write " + path_)) return -1;
    return inner_->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, FileSeek origin) override { return inner_->Seek(offset, origin); }
  int64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    if (!shared_->Admit("Sync " + path_)) return false;
    return inner_->Sync();
  }
  // Reading through a mapping mutates nothing, so it is passed through like Read.
  std::unique_ptr<FileMapping> MapReadOnly() override { return inner_->MapReadOnly(); }
  int64_t CopyFrom(File* source, int64_t count) override {
    if (!shared_->Admit("CopyFrom " + path_)) return -1;
    // The inner file may copy inside the kernel only when it is handed the other inner file.
    auto* wrapped = dynamic_cast<WrappedFile*>(source);
    return inner_->CopyFrom(wrapped != nullptr ? wrapped->inner_.get() : source, count);
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<File> inner_;
  std::string path_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem* inner)
    : inner_(inner), shared_(std::make_shared<Shared>()) {}

FaultInjectingFileSystem::FaultInjectingFileSystem(std::unique_ptr<FileSystem> ownedInner, std::shared_ptr<Shared> shared)
    : ownedInner_(std::move(ownedInner)), inner_(ownedInner_.get()), shared_(std::move(shared)) {}

void FaultInjectingFileSystem::FailAt(int64_t n, Persistence persistence) {
  shared_->target = n;
  shared_->persistent = persistence == Persistence::FromThenOn;
  shared_->mode = Shared::Mode::Fail;
}

void FaultInjectingFileSystem::StopAt(int64_t n, int exitCode) {
  shared_->target = n;
  shared_->exitCode = exitCode;
  shared_->mode = Shared::Mode::Stop;
}

void FaultInjectingFileSystem::Disarm() { shared_->mode = Shared::Mode::None; }

int64_t FaultInjectingFileSystem::MutatingCalls() const { return shared_->count.load(); }

bool FaultInjectingFileSystem::Fired() const { return shared_->fired.load(); }

void FaultInjectingFileSystem::SetRecording(bool on) { shared_->recording = on; }

std::vector<std::string> FaultInjectingFileSystem::Calls() const {
  std::lock_guard<std::mutex> lock(shared_->callsMutex);
  return shared_->calls;
}

std::unique_ptr<FileSystem> FaultInjectingFileSystem::Beneath(const std::string& root) {
  std::unique_ptr<FileSystem> view = inner_->Beneath(root);
  if (!view) return nullptr;
  return std::unique_ptr<FileSystem>(new FaultInjectingFileSystem(std::move(view), shared_));
}

std::unique_ptr<File> FaultInjectingFileSystem::OpenFile(const std::string& path, const FileOpenMode& mode) {
  if (mode.creation != FileCreation::OpenExisting && !shared_->Admit("OpenFile " + path)) return nullptr;
  std::unique_ptr<File> file = inner_->OpenFile(path, mode);
  if (!file) return nullptr;
  return std::make_unique<WrappedFile>(shared_, std::move(file), path);
}

bool FaultInjectingFileSystem::MakeDirectories(const std::string& path) {
  return shared_->Admit("MakeDirectories " + path) && inner_->MakeDirectories(path);
}

bool FaultInjectingFileSystem::RemoveEmptyDirectory(const std::string& path) {
  return shared_->Admit("RemoveEmptyDirectory " + path) && inner_->RemoveEmptyDirectory(path);
}

bool FaultInjectingFileSystem::RemoveTree(const std::string& path) {
  return shared_->Admit("RemoveTree " + path) && inner_->RemoveTree(path);
}

bool FaultInjectingFileSystem::RemoveFile(const std::string& path) {
  return shared_->Admit("RemoveFile " + path) && inner_->RemoveFile(path);
}

bool FaultInjectingFileSystem::RenameReplacing(const std::string& from, const std::string& to) {
  return shared_->Admit("RenameReplacing " + from + " -> " + to) && inner_->RenameReplacing(from, to);
}

bool FaultInjectingFileSystem::SyncDirectory(const std::string& path) {
  return shared_->Admit("SyncDirectory " + path) && inner_->SyncDirectory(path);
}

std::string FaultInjectingFileSystem::CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  if (!shared_->Admit("CreateUniqueFile " + folder + " " + prefix)) return std::string();
  return inner_->CreateUniqueFile(folder, prefix);
}

namespace {

std::optional<int64_t> NumberFromEnvironment(const char* name) {
  const char* text = ::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  long long value = ::strtoll(text, &end, 10);
  if (*end != '\0' || value <= 0) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

ScopedFaultsFromEnvironment::ScopedFaultsFromEnvironment() {
  std::optional<int64_t> stopAt = NumberFromEnvironment("TWK_FAULT_STOP_AT");
  std::optional<int64_t> failAt = NumberFromEnvironment("TWK_FAULT_FAIL_AT");
  if (!stopAt && !failAt) return;
  Platform replacement = GetPlatform();
  faults_ = std::make_unique<FaultInjectingFileSystem>(replacement.files);
  if (stopAt) {
    std::optional<int64_t> code = NumberFromEnvironment("TWK_FAULT_EXIT_CODE");
    faults_->StopAt(*stopAt, code ? static_cast<int>(*code) : FaultInjectingFileSystem::kStopExitCode);
  } else {
    faults_->FailAt(*failAt);
  }
  replacement.files = faults_.get();
  platform_ = std::make_unique<ScopedPlatform>(replacement);
}

ScopedFaultsFromEnvironment::~ScopedFaultsFromEnvironment() = default;

}  // namespace twk::test
