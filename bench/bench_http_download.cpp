// Downloads one large file from a loopback nginx with the download worker and with curl -o,
// alternately, and prints the throughput of each and the worker's as a ratio of curl's: the median
// of the ratios of each run's pair. Both sides fetch the same file from the same server into the
// same folder over plain HTTP.
// Usage: bench_http_download [-n RUNS] [-s MIB] [FOLDER]   (defaults: 5 runs, 1024 MiB, a fresh
// folder in the temporary folder). The source file is made once per folder and reused; nginx
// (Debian nginx-light) and curl must be installed.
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
#include "fakes/WebServer.h"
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
  if (folder.empty()) folder = (std::filesystem::temp_directory_path() / "twk-bench-http-download").string();
  std::filesystem::create_directories(folder + "/www");
  const std::string source = folder + "/www/archive.dat";
  const std::string target = folder + "/target.dat";
  const uintmax_t size = mib << 20;
  MakeFile(source, size);
  twk::test::WebServer server(folder + "/www");
  const std::string url = server.HttpUrl() + "/archive.dat";

  twk::ProcessLauncher& processes = *twk::GetPlatform().processes;
  std::vector<double> curlRates;
  std::vector<double> workerRates;
  std::vector<double> ratios;
  const double megabytes = static_cast<double>(size) / 1e6;
  auto withCurl = [&] {
    std::filesystem::remove(target);
    double seconds = Seconds([&] {
      if (processes.Run("curl", {"-s", "-f", "-o", target, url}, "", true) != 0) std::fprintf(stderr, "curl failed\n");
    });
    if (std::filesystem::file_size(target) != size) std::fprintf(stderr, "curl: wrong size\n");
    std::filesystem::remove(target);
    return seconds;
  };
  auto withWorker = [&] {
    std::filesystem::remove(target);
    double seconds = Seconds([&] {
      twk::HttpDownloader downloader(*twk::GetPlatform().files, twk::GetPlatform().http);
      downloader.DownloadFile(url, target);
      downloader.WaitForWorker();
      if (downloader.Result(0) != twk::kDownloadDone) std::fprintf(stderr, "download failed\n");
    });
    if (std::filesystem::file_size(target) != size) std::fprintf(stderr, "worker: wrong size\n");
    std::filesystem::remove(target);
    return seconds;
  };
  for (int run = 0; run < runs; ++run) {
    // Alternate which goes first, so that neither always follows the other's clean-up.
    double curl = 0;
    double worker = 0;
    if (run % 2 == 0) {
      curl = withCurl();
      worker = withWorker();
    } else {
      worker = withWorker();
      curl = withCurl();
    }
    curlRates.push_back(megabytes / curl);
    workerRates.push_back(megabytes / worker);
    ratios.push_back(curl / worker);
    std::printf("run %d: curl -o %.0f MB/s, worker %.0f MB/s\n", run + 1, curlRates.back(), workerRates.back());
  }
  std::printf("%ju MiB over loopback HTTP, median of %d runs: curl -o %.0f MB/s, worker %.0f MB/s, ratio %.2f\n", mib,
              runs, Median(curlRates), Median(workerRates), Median(ratios));
  return 0;
}
