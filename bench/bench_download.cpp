// Copies one large file with the download worker and with cp, alternately, and prints the
// throughput of each and the worker's as a ratio of cp's: the median of the ratios of each run's
// pair, which cancels most of the noise of a busy machine.
// Usage: bench_download [-n RUNS] [-s MIB] [FOLDER]   (defaults: 5 runs, 1024 MiB, a fresh folder in
// the temporary folder). The source file is made once per folder and reused.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "download/HttpDownloader.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"

#include "BenchSupport.h"

using twk::bench::MakeFile;
using twk::bench::Median;
using twk::bench::Seconds;

int main(int argc, char** argv) {
  int runs = 5;
  uintmax_t mib = 1024;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "-s" && i + 1 < argc) {
      mib = std::max(1, std::atoi(argv[++i]));
    } else {
      folder = arg;
    }
  }
  if (folder.empty()) folder = (std::filesystem::temp_directory_path() / "twk-bench-download").string();
  std::filesystem::create_directories(folder);
  const std::string source = folder + "/source.bin";
  const std::string target = folder + "/target.bin";
  const uintmax_t size = mib << 20;
  MakeFile(source, size);

  twk::ProcessLauncher& processes = *twk::GetPlatform().processes;
  std::vector<double> cpRates;
  std::vector<double> workerRates;
  std::vector<double> ratios;
  const double megabytes = static_cast<double>(size) / 1e6;
  auto copyWithCp = [&] {
    std::filesystem::remove(target);
    double seconds = Seconds([&] {
      if (processes.Run("cp", {source, target}, "", true) != 0) std::fprintf(stderr, "cp failed\n");
    });
    std::filesystem::remove(target);
    return seconds;
  };
  auto copyWithWorker = [&] {
    std::filesystem::remove(target);
    double seconds = Seconds([&] {
      twk::HttpDownloader downloader(*twk::GetPlatform().files, twk::GetPlatform().http);
      downloader.DownloadFile("file://" + source, target);
      downloader.WaitForWorker();
      if (downloader.Result(0) != twk::kDownloadDone) std::fprintf(stderr, "download failed\n");
    });
    std::filesystem::remove(target);
    return seconds;
  };
  for (int run = 0; run < runs; ++run) {
    // Alternate which goes first, so that neither always follows the other's clean-up.
    double cp = 0;
    double worker = 0;
    if (run % 2 == 0) {
      cp = copyWithCp();
      worker = copyWithWorker();
    } else {
      worker = copyWithWorker();
      cp = copyWithCp();
    }
    cpRates.push_back(megabytes / cp);
    workerRates.push_back(megabytes / worker);
    ratios.push_back(cp / worker);
    std::printf("run %d: cp %.0f MB/s, worker %.0f MB/s\n", run + 1, cpRates.back(), workerRates.back());
  }
  std::printf("%ju MiB file, median of %d runs: cp %.0f MB/s, worker %.0f MB/s, ratio %.2f\n", mib, runs,
              Median(cpRates), Median(workerRates), Median(ratios));
  return 0;
}
