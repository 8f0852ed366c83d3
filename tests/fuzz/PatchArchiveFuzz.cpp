// The archive reader and the LZMA entry decoder on any archive: every entry is listed, the first
// names are looked up and extracted within a byte budget, and the whole input is also decoded as
// one LZMA stream.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Exception.h"
#include "io/ByteBudget.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "patch/PatchArchive.h"
#include "fakes/TempDir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = twk::fuzz::WriteScratchFile("archive.dat", data, size);
  const std::string out = twk::fuzz::ScratchFolder() + "/out.bin";
  try {
    std::vector<std::string> names;
    twk::PatchArchive(twk::test::DiskFiles(), path).ForEachEntry([&](const twk::PatchArchiveEntry& entry) {
      if (names.size() < 4) names.push_back(entry.name);
    });
    names.push_back("absent");
    auto wanted = std::make_shared<const twk::PatchArchive::EntryNames>(names.begin(), names.end());
    for (const std::string& name : names) {
      twk::ByteBudget budget(4 << 20, "the fuzzing limit");
      try {
        twk::PatchArchive(twk::test::DiskFiles(), path, wanted).ExtractFile(out, name, nullptr, &budget);
      } catch (const twk::Exception&) {
      }
    }
  } catch (const twk::Exception&) {
  }
  std::string bytes(reinterpret_cast<const char*>(data), size);
  twk::MemoryStream input(bytes.data(), static_cast<int32_t>(bytes.size()));
  twk::FileStream output(twk::test::DiskFiles());
  try {
    output.Create(out);
    twk::ByteBudget budget(4 << 20, "the fuzzing limit");
    twk::DecodeLzmaStream(input, output, static_cast<int64_t>(size), nullptr, &budget);
  } catch (const twk::Exception&) {
  }
  return 0;
}
