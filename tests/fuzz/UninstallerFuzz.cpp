// The uninstall record on any document: opened as a record, the same document merged as a patch
// description when it loads as one (paths relative to an installation folder), and written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/Exception.h"
#include "patch/PatchInfoFile.h"
#include "updater/Uninstaller.h"
#include "fakes/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = twk::fuzz::WriteScratchFile("Uninstall.xml", data, size);
  twk::Uninstaller record(twk::test::DiskFiles());
  record.SetInstallationFolder("C:\\G\\MP");
  record.OpenRecord(path);
  twk::PatchInfoFile description;
  try {
    description.Load(path);
    record.MergeDescription(description, true);
  } catch (const twk::Exception&) {
  }
  record.AddFile("C:\\G\\MP\\UpdateHistory.log");
  try {
    // Saved over the scratch copy, never anything else.
    (void)record.Save();
  } catch (const twk::Exception&) {
  }
  return 0;
}
