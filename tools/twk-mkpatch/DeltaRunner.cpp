#include "twk-mkpatch/DeltaRunner.h"

#include <optional>
#include <vector>

#include "io/Exception.h"
#include "io/Path.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"
#include "platform/ShownPath.h"

namespace twk::mkpatch {
namespace {

constexpr int64_t kSmallestSourceBuffer = int64_t{1} << 19;  // xdelta3 refuses less
constexpr int64_t kDefaultSourceBuffer = int64_t{1} << 26;

// A child program gets the path in the "/" form, which every platform's programs accept; the
// published trees hold no "\" in a name, so nothing else changes.
std::string ForChildProgram(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

}  // namespace

DeltaRunner::DeltaRunner(int64_t windowSize) : windowSize_(windowSize) {
  // The copy beside twk-mkpatch first: a publisher on Windows keeps the two programs together.
  ProcessLauncher& processes = *GetPlatform().processes;
  const std::string folder = DirectoryOf(GetPlatform().files->ProgramPath());
  if (!folder.empty()) program_ = processes.FindProgram(JoinPath(folder, "xdelta3"));
  if (program_.empty()) program_ = processes.FindProgram("xdelta3");
  if (program_.empty()) {
    const std::string xdelta3 = ProgramFileName("xdelta3");
    const std::string self = ProgramFileName("twk-mkpatch");
    // Where programs are packaged (a file name without a suffix), the package is the way to it.
    const std::string hint = xdelta3 == "xdelta3" ? ", or install it (Debian package xdelta3)" : "";
    throw Exception(xdelta3 + " was found neither beside " + self + " (" + ShownPath(folder) + ") nor on PATH; it makes the deltas. Put it beside " + self + hint + ".");
  }
}

void DeltaRunner::MakeDelta(const std::string& oldFile, const std::string& newFile, const std::string& delta) const {
  // xdelta3 allocates and clears its whole source buffer (-B, 64 MiB by default) even for a file of
  // a few bytes, which made that the main cost of a tree of small files. A buffer that holds the
  // whole older file gives the same delta; larger files keep the default.
  std::optional<int64_t> oldSize = GetPlatform().files->FileSize(oldFile);
  int64_t sourceBuffer = kSmallestSourceBuffer;
  while (sourceBuffer < kDefaultSourceBuffer && sourceBuffer < oldSize.value_or(kDefaultSourceBuffer)) sourceBuffer <<= 1;
  // -D: without it xdelta3 decompresses a file that looks gzip-, bzip2- or xz-compressed and
  // makes a delta the updater's decoder cannot apply (and that xdelta3 -d then recompresses).
  std::vector<std::string> arguments = {"-e", "-f", "-q", "-D", "-S", "none", "-A=", "-W", std::to_string(windowSize_),
                                        "-B", std::to_string(sourceBuffer), "-s", ForChildProgram(oldFile),
                                        ForChildProgram(newFile), ForChildProgram(delta)};
  int code = GetPlatform().processes->Run(program_, arguments, std::string(), true);
  if (code != 0) {
    throw Exception("xdelta3 failed (exit code " + std::to_string(code) + ") on " + oldFile + " and " + newFile + ".");
  }
}

}  // namespace twk::mkpatch
