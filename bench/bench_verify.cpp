// Verifies an installation of generated files against its manifest with the updater's check
// (size and SHA-256 of every file) and with `sha256sum -c` of the same files, alternately, and
// prints the throughput of each and ours as a ratio of sha256sum's: the median of the ratios of
// each run's pair. Both read the files from the page cache after the first turn, hash every byte
// and compare every digest on one thread.
// Usage: bench_verify [-n RUNS] [-s MIB] [FOLDER]   (defaults: 5 runs, 2048 MiB in 64 files, a
// folder in the temporary folder, kept for later runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "io/FileDigest.h"
#include "io/Path.h"
#include "patch/InstallationCheck.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"

#include "BenchSupport.h"

namespace {

using twk::bench::MakeFile;
using twk::bench::Median;
using twk::bench::Seconds;

constexpr int kFiles = 64;

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  uintmax_t mib = 2048;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "-s" && i + 1 < argc) {
      mib = std::max(kFiles, std::atoi(argv[++i]));
    } else {
      folder = arg;
    }
  }
  if (folder.empty()) folder = (std::filesystem::temp_directory_path() / "twk-bench-verify").string();
  const std::string install = folder + "/install";
  std::filesystem::create_directories(install + "/data");
  const uintmax_t perFile = (mib << 20) / kFiles;

  twk::PatchManifest manifest;
  manifest.hasManifest = true;
  std::ofstream sums(folder + "/SHA256SUMS", std::ios::trunc);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "data/file" + std::to_string(i) + ".pak";
    MakeFile(install + "/" + name, perFile, static_cast<unsigned>(i));
    const std::optional<twk::FileDigest> digest = twk::Sha256OfFile(*twk::GetPlatform().files, install + "/" + name);
    if (!digest) {
      std::fprintf(stderr, "cannot hash %s\n", name.c_str());
      return 1;
    }
    manifest.files["data\\file" + std::to_string(i) + ".pak"] = {digest->size, digest->digest};
    sums << twk::Sha256Hex(digest->digest) << "  " << name << "\n";
  }
  sums.close();

  twk::FileSystem& files = *twk::GetPlatform().files;
  twk::ProcessLauncher& processes = *twk::GetPlatform().processes;
  const std::string peer = processes.FindProgram("sha256sum");
  const std::string script = "cd '" + install + "' && exec sha256sum -c --quiet ../SHA256SUMS";
  std::vector<double> ours, theirs, ratios;
  const double megabytes = static_cast<double>(twk::ManifestBytes(manifest)) / 1e6;
  for (int run = 0; run <= runs; ++run) {
    bool clean = true;
    const double peerSeconds = Seconds([&] {
      if (processes.Run("/bin/sh", {"-c", script}, "", true) != 0) clean = false;
    });
    twk::InstallationCheckOptions options;
    options.hashes = true;
    size_t differences = 0;
    const double ourSeconds =
        Seconds([&] { differences = twk::CheckInstallation(files, install, manifest, options).size(); });
    if (!clean || differences != 0) {
      std::fprintf(stderr, "a check found differences (sha256sum %s, ours %zu)\n", clean ? "clean" : "not clean",
                   differences);
      return 1;
    }
    if (run == 0) continue;  // warms the page cache
    ours.push_back(megabytes / ourSeconds);
    theirs.push_back(megabytes / peerSeconds);
    ratios.push_back(peerSeconds / ourSeconds);
    std::printf("run %d: ours %.0f MB/s, sha256sum %.0f MB/s, ratio %.2f\n", run, ours.back(), theirs.back(),
                ratios.back());
  }
  std::printf("%.0f MB in %d files: ours %.0f MB/s, sha256sum -c %.0f MB/s (medians); ratio ours/sha256sum %.2f "
              "(goal >= 0.9)\n",
              megabytes, kFiles, Median(ours), Median(theirs), Median(ratios));
  (void)peer;
  return 0;
}
