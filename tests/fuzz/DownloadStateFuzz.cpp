// The reader of what a download keeps beside its partial file, on any bytes: what it accepts must
// write and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "download/DownloadState.h"
#include "fakes/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = twk::fuzz::WriteScratchFile("patch_1.dat.state", data, size);
  const std::optional<twk::DownloadState> state = twk::ReadDownloadState(twk::test::DiskFiles(), path);
  if (!state) return 0;
  const std::string again = twk::fuzz::ScratchFolder() + "/again.state";
  if (!twk::WriteDownloadState(twk::test::DiskFiles(), again, *state)) std::abort();
  const std::optional<twk::DownloadState> read = twk::ReadDownloadState(twk::test::DiskFiles(), again);
  if (!read || read->address != state->address || read->entityTag != state->entityTag ||
      read->lastModified != state->lastModified || read->totalSize != state->totalSize ||
      read->bytes != state->bytes || read->sha256 != state->sha256 || read->complete != state->complete) {
    std::abort();
  }
  return 0;
}
