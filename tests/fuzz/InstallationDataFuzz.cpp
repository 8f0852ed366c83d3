// The installation record reader on any document. What it reads is written out and read again:
// the second reading must give the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "base/Exception.h"
#include "data/InstallationData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = twk::fuzz::WriteScratchFile("InstallationData.xml", data, size);
  twk::InstallationData record;
  try {
    record.ReadFile(twk::fuzz::DiskFiles(), path);
  } catch (const twk::Exception&) {
    return 0;
  }
  const std::string xml = record.ToXml();
  const std::string again = twk::fuzz::WriteScratchFile("again.xml", reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
  twk::InstallationData reread;
  try {
    reread.ReadFile(twk::fuzz::DiskFiles(), again);
  } catch (const twk::Exception&) {
    std::abort();  // a record it wrote itself must read back
  }
  if (reread.ToXml() != xml) std::abort();
  return 0;
}
