#include <memory>

#include "platform/EmbeddedResources.h"
#include "platform/Platform.h"
#include "platform/RegistryStore.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixInstanceLocks.h"
#include "platform/posix/PosixMemoryHints.h"
#include "platform/posix/PosixProcessLauncher.h"
#include "platform/posix/PosixRegistryFiles.h"
#include "platform/posix/PosixSystemInfo.h"

namespace twk {
namespace {

// Built once and never destroyed, so that threads still running at exit can use it.
struct PosixPlatform {
  std::unique_ptr<FileSystem> files = MakePosixFileSystem();
  std::unique_ptr<Clock> clock = MakePosixClock();
  std::unique_ptr<InstanceLocks> instanceLocks = MakePosixInstanceLocks();
  std::unique_ptr<SystemInfo> system = MakePosixSystemInfo();
  std::unique_ptr<ProcessLauncher> processes = MakePosixProcessLauncher(system.get());
  std::unique_ptr<MemoryHints> memory = MakePosixMemoryHints();
  std::unique_ptr<DialogBackend> dialogs = MakeConsoleDialogs();
  EmbeddedResources resources;
  Platform platform;

  PosixPlatform() {
    platform.files = files.get();
    platform.clock = clock.get();
    platform.instanceLocks = instanceLocks.get();
    platform.resources = &resources;
    platform.processes = processes.get();
    platform.system = system.get();
    platform.memory = memory.get();
    platform.dialogs = dialogs.get();
  }
};

}  // namespace

Platform& BackendPlatform() {
  static PosixPlatform* instance = new PosixPlatform();
  return instance->platform;
}

std::unique_ptr<RegistryStore> MakeBackendRegistry(const RegistryFileStoreMaker& fileStore) {
  return fileStore(PosixRegistryFiles());
}

}  // namespace twk
