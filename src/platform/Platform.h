#pragma once

#include <functional>
#include <memory>

namespace twk {

class Clock;
class DialogBackend;
class FileSystem;
class FontCatalog;
class HttpTransport;
class InstanceLocks;
class MemoryHints;
class ProcessLauncher;
class RegistryStore;
struct RegistryFiles;
class Resources;
class SystemInfo;
class WindowBackend;

// Everything the program asks of the operating system and the toolkit, one interface each.
// Non-owning pointers; the default platform lives for the whole process.
struct Platform {
  FileSystem* files = nullptr;
  Clock* clock = nullptr;
  RegistryStore* registry = nullptr;
  InstanceLocks* instanceLocks = nullptr;
  Resources* resources = nullptr;
  DialogBackend* dialogs = nullptr;
  SystemInfo* system = nullptr;
  ProcessLauncher* processes = nullptr;
  // The main window's toolkit; none when the program runs without a window.
  WindowBackend* windows = nullptr;
  // The installed fonts; none when the program draws no window of its own.
  FontCatalog* fonts = nullptr;
  // HTTP(S) downloads; none when the build has no transport (web addresses then fail).
  HttpTransport* http = nullptr;
  // Speed hints about the process's own memory; none where the system takes none.
  MemoryHints* memory = nullptr;
};

// The platform of this build, made on first use and never destroyed: the backend's services with
// the registry store the program assembles above them (app/DefaultPlatform).
Platform& DefaultPlatform();

// The services of the system backend the build links, every one but the registry store, made on
// first use and never destroyed. Defined by the backend.
Platform& BackendPlatform();

// Makes this system's registry store: its own registry where it has one, or the hives kept in
// files, which fileStore makes from their paths (where the system has no registry, or a test keeps
// the hives in a folder of its own). Defined by the backend.
using RegistryFileStoreMaker = std::function<std::unique_ptr<RegistryStore>(const RegistryFiles&)>;
std::unique_ptr<RegistryStore> MakeBackendRegistry(const RegistryFileStoreMaker& fileStore);

}  // namespace twk
