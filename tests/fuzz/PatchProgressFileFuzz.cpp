// The patch journal reader on any document, and its path check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/Exception.h"
#include "patch/PatchProgressFile.h"
#include "fakes/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = twk::fuzz::WriteScratchFile("PPF.xml", data, size);
  twk::PatchProgressFile journal(twk::test::DiskFiles());
  journal.SetFolder(twk::fuzz::ScratchFolder());
  try {
    journal.Load(path);
    journal.CheckPathsConfined();
  } catch (const twk::Exception&) {
  }
  return 0;
}
