#include <windows.h>
#include <sddl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/EmbeddedResources.h"
#include "platform/HttpTransport.h"
#include "platform/Platform.h"
#include "platform/RegistryFiles.h"
#include "platform/RegistryStore.h"
#include "platform/console/ConsoleDialogs.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32InstanceLocks.h"
#include "platform/win32/Win32ProcessLauncher.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32SystemInfo.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/WinHttpTransport.h"

namespace twk {
namespace {

// The textual identifier of the user who owns the process ("S-1-5-21-..."); empty when unknown.
std::string UserSidText() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::string text;
  wchar_t* sid = nullptr;
  if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = Utf8Text(sid);
    ::LocalFree(sid);
  }
  ::CloseHandle(token);
  return text;
}

// TWK_REGISTRY_DIR=<folder> keeps the three hives in .reg files there, as on other systems, so
// that tests and demonstrations never touch the machine's registry; otherwise the registry is the
// system's.
std::unique_ptr<RegistryStore> MakeRegistry(const RegistryFileStoreMaker& fileStore) {
  const std::string folder = EnvironmentVariable(L"TWK_REGISTRY_DIR");
  if (folder.empty()) return MakeWin32Registry();
  RegistryFiles files;
  files.localMachine = folder + "\\HKEY_LOCAL_MACHINE.reg";
  files.currentUser = folder + "\\HKEY_CURRENT_USER.reg";
  files.users = folder + "\\HKEY_USERS.reg";
  files.currentUserSid = UserSidText();
  return fileStore(files);
}

// Built once and never destroyed, so that threads still running at exit can use it.
struct Win32Platform {
  std::unique_ptr<FileSystem> files = MakeWin32FileSystem();
  std::unique_ptr<Clock> clock = MakeWin32Clock();
  std::unique_ptr<InstanceLocks> instanceLocks = MakeWin32InstanceLocks();
  std::unique_ptr<ProcessLauncher> processes = MakeWin32ProcessLauncher();
  std::unique_ptr<SystemInfo> system = MakeWin32SystemInfo();
  std::unique_ptr<DialogBackend> dialogs = MakeConsoleDialogs();
  EmbeddedResources resources;
  Platform platform;

  Win32Platform() {
    platform.files = files.get();
    platform.clock = clock.get();
    platform.instanceLocks = instanceLocks.get();
    platform.resources = &resources;
    platform.processes = processes.get();
    platform.system = system.get();
    platform.dialogs = dialogs.get();
  }
};

}  // namespace

Platform& BackendPlatform() {
  static Win32Platform* instance = new Win32Platform();
  return instance->platform;
}

std::unique_ptr<RegistryStore> MakeBackendRegistry(const RegistryFileStoreMaker& fileStore) {
  return MakeRegistry(fileStore);
}

void UseSystemHttpTransport() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed, like the default platform that points to it.
    BackendPlatform().http = MakeWinHttpTransport().release();
  });
}

}  // namespace twk
