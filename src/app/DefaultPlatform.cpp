#include <memory>

#include "data/RegFileStore.h"
#include "platform/Platform.h"
#include "platform/RegistryStore.h"

namespace twk {

// The backend knows where this system keeps the registry; the registry kept in .reg files is a
// data store above the platform, so the two meet here.
Platform& DefaultPlatform() {
  static Platform* platform = [] {
    Platform& backend = BackendPlatform();
    FileSystem& disk = *backend.files;
    backend.registry = MakeBackendRegistry([&disk](const RegistryFiles& files) -> std::unique_ptr<RegistryStore> {
                         return std::make_unique<RegFileStore>(disk, files);
                       }).release();  // never destroyed, like the platform that points to it
    return &backend;
  }();
  return *platform;
}

}  // namespace twk
