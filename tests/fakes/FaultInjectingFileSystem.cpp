#include "fakes/FaultInjectingFileSystem.h"

#include <cstdlib>

namespace twk::test {

class FaultInjectingFileSystem::WrappedFile final : public File {
 public:
  WrappedFile(FaultInjectingFileSystem* owner, std::unique_ptr<File> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!owner_->Admit("Write " + path_)) return -1;
    return inner_->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, FileSeek origin) override { return inner_->Seek(offset, origin); }
  int64_t Size() override { return inner_->Size(); }
  bool Sync() override {
    if (!owner_->Admit("Sync " + path_)) return false;
    return inner_->Sync();
  }
  // Reading through a mapping mutates nothing, so it is passed through like Read.
  std::unique_ptr<FileMapping> MapReadOnly() override { return inner_->MapReadOnly(); }
  int64_t CopyFrom(File* source, int64_t count) override {
    if (!owner_->Admit("CopyFrom " + path_)) return -1;
    // The inner file may copy inside the kernel only when it is handed the other inner file.
    auto* wrapped = dynamic_cast<WrappedFile*>(source);
    return inner_->CopyFrom(wrapped != nullptr ? wrapped->inner_.get() : source, count);
  }

 private:
  FaultInjectingFileSystem* owner_;
  std::unique_ptr<File> inner_;
  std::string path_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem* inner) : inner_(inner) {}

void FaultInjectingFileSystem::FailAt(int64_t n, Persistence persistence) {
  target_ = n;
  persistent_ = persistence == Persistence::FromThenOn;
  mode_ = Mode::Fail;
}

void FaultInjectingFileSystem::StopAt(int64_t n, int exitCode) {
  target_ = n;
  exitCode_ = exitCode;
  mode_ = Mode::Stop;
}

void FaultInjectingFileSystem::Disarm() { mode_ = Mode::None; }

void FaultInjectingFileSystem::SetRecording(bool on) { recording_ = on; }

std::vector<std::string> FaultInjectingFileSystem::Calls() const {
  std::lock_guard<std::mutex> lock(callsMutex_);
  return calls_;
}

bool FaultInjectingFileSystem::Admit(const std::string& description) {
  const int64_t n = ++count_;
  if (recording_) {
    std::lock_guard<std::mutex> lock(callsMutex_);
    calls_.push_back(description);
  }
  const Mode mode = mode_;
  const int64_t target = target_;
  if (mode == Mode::Stop && n == target) std::_Exit(exitCode_);
  if (mode == Mode::Fail && (n == target || (persistent_ && n > target))) {
    fired_ = true;
    return false;
  }
  return true;
}

std::unique_ptr<File> FaultInjectingFileSystem::OpenFile(const std::string& path, const FileOpenMode& mode) {
  if (mode.creation != FileCreation::OpenExisting && !Admit("OpenFile " + path)) return nullptr;
  std::unique_ptr<File> file = inner_->OpenFile(path, mode);
  if (!file) return nullptr;
  return std::make_unique<WrappedFile>(this, std::move(file), path);
}

bool FaultInjectingFileSystem::MakeDirectories(const std::string& path) {
  return Admit("MakeDirectories " + path) && inner_->MakeDirectories(path);
}

bool FaultInjectingFileSystem::RemoveEmptyDirectory(const std::string& path) {
  return Admit("RemoveEmptyDirectory " + path) && inner_->RemoveEmptyDirectory(path);
}

bool FaultInjectingFileSystem::RemoveTree(const std::string& path) {
  return Admit("RemoveTree " + path) && inner_->RemoveTree(path);
}

bool FaultInjectingFileSystem::RemoveFile(const std::string& path) {
  return Admit("RemoveFile " + path) && inner_->RemoveFile(path);
}

bool FaultInjectingFileSystem::RenameReplacing(const std::string& from, const std::string& to) {
  return Admit("RenameReplacing " + from + " -> " + to) && inner_->RenameReplacing(from, to);
}

std::string FaultInjectingFileSystem::CreateUniqueFile(const std::string& folder, const std::string& prefix) {
  if (!Admit("CreateUniqueFile " + folder + " " + prefix)) return std::string();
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
