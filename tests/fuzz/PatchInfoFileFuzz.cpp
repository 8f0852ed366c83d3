// The patch description reader on any document, in both forms: as a patch description (every path
// confined) and as a record (paths taken as they are); the value's lists and counts are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "base/Exception.h"
#include "patch/PatchInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = twk::fuzz::WriteScratchFile("patchinfo.xml", data, size);
  for (twk::PatchInfoPaths form : {twk::PatchInfoPaths::Confined, twk::PatchInfoPaths::Unchecked}) {
    twk::PatchInfoFile description;
    try {
      description.Load(twk::fuzz::DiskFiles(), path, form);
    } catch (const twk::Exception&) {
      continue;
    }
    size_t total = description.DiffFiles().size() + description.NewFiles().size();
    for (const auto* list : {&description.DeletedFiles(), &description.DeletedDirectories(),
                             &description.NewDirectories(), &description.DeletedRegistryEntries(),
                             &description.NewRegistryEntries(), &description.DeletedRegistryGroups(),
                             &description.NewRegistryGroups()}) {
      total += list->size();
    }
    total += description.ArchiveNames().size();
    // Every entry takes bytes of the file.
    if (description.CountChanges() < 0 || total > size) std::abort();
  }
  return 0;
}
