#pragma once

#include <cstdint>
#include <string>

namespace twk {

// Receives progress from the download worker and the patch engine, on whichever thread they run.
class IStatusView {
 public:
  virtual ~IStatusView() = default;
  // Progress of the current file in per-mille (0..1000).
  virtual void OnFileProgress(const std::string& fileName, int32_t perMille) = 0;
  // Bytes of the current file done so far and its announced size. 64-bit, so that files over
  // 2 GiB report correctly.
  virtual void OnProgress(const std::string& fileName, int64_t bytesDone, int64_t bytesTotal) = 0;
  virtual void OnFileDone(const std::string& fileName) = 0;
};

}  // namespace twk
