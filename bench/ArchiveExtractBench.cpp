// Patch archive extraction against the xz tool, and extraction of every entry of an archive of
// 4,000 and of 20,000 small entries. Prints ratios:
//   throughput ratio = xz time / our time (>= 0.95 wanted)
//   scaling ratio    = time for 20,000 entries / time for 4,000 (<= 6 wanted; 5 is linear)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "patch/PatchArchive.h"
#include "patch/PatchArchiveWriter.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Game-like data: runs of text, repeated records and noise.
std::string Sample(size_t size) {
  std::mt19937 random(42);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    switch (random() % 3) {
      case 0:
        for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(random()));
        break;
      case 1:
        out += "texture=" + std::to_string(random() % 1000) + ";mesh=" + std::to_string(random() % 50) + "\n";
        break;
      default:
        if (out.size() > 4096) out += out.substr(out.size() - 1 - random() % 4000, 200);
        break;
    }
  }
  out.resize(size);
  return out;
}

std::string Entry(const std::string& name, const std::string& data) {
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  for (int i = 0; i < 5; ++i) out.push_back(static_cast<char>(static_cast<uint64_t>(data.size()) >> (8 * i)));
  return out + data;
}

// Extracts entry i to a file of its own, as the updater does (one archive object for the patch,
// indexing the names the description asks of it); returns wall and processor seconds.
std::pair<double, double> ExtractAll(const fs::path& archivePath, int count, const fs::path& folder) {
  fs::create_directories(folder);
  auto start = Clock::now();
  std::clock_t cpu = std::clock();
  auto names = std::make_shared<twk::PatchArchive::EntryNames>();
  for (int i = 0; i < count; ++i) names->insert("files\\f" + std::to_string(i));
  twk::PatchArchive archive(*twk::GetPlatform().files, archivePath.string(), names);
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    archive.ExtractFile((folder / name).string(), "files\\" + name);
  }
  return {Seconds(start), static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC};
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("twk-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(dir);

  // Throughput: one large entry made by xz, decoded by us and by xz, both writing a file.
  const std::string sample = Sample(64u << 20);
  WriteBytes(dir / "sample.bin", sample);
  const std::string compress = "xz --format=lzma -6 -c '" + (dir / "sample.bin").string() + "' > '" + (dir / "sample.lzma").string() + "'";
  if (std::system(compress.c_str()) != 0) return 1;
  const std::string stream = ReadBytes(dir / "sample.lzma");
  WriteBytes(dir / "big.dat", Entry("first", stream.substr(0, 13)) + Entry("files\\big", stream));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Interleaved rounds, so that a change of the machine's load reaches both sides alike.
  std::vector<double> ours, xz, ratios;
  for (int round = 0; round < 7; ++round) {
    auto start = Clock::now();
    twk::PatchArchive(*twk::GetPlatform().files, (dir / "big.dat").string()).ExtractFile((dir / "ours.out").string(), "files\\big");
    ours.push_back(Seconds(start));
    start = Clock::now();
    const std::string peer = "xz -dc --format=lzma '" + (dir / "sample.lzma").string() + "' > '" + (dir / "xz.out").string() + "'";
    if (std::system(peer.c_str()) != 0) return 1;
    xz.push_back(Seconds(start));
    ratios.push_back(xz.back() / ours.back());
  }
  const bool same = ReadBytes(dir / "ours.out") == sample;
  const double oursMedian = Median(ours);
  const double xzMedian = Median(xz);
  std::printf("extract %zu MiB: ours %.3f s (%.0f MB/s), xz %.3f s (medians of 7 turns); "
              "xz / ours %.3f (turns %.3f-%.3f; goal >= 1.0)%s\n",
              sample.size() >> 20, oursMedian, sample.size() / oursMedian / 1e6, xzMedian, xzMedian / oursMedian,
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              same ? "" : "  OUTPUT DIFFERS");

  // Scaling: every entry of an archive of small entries, extracted one by one in order.
  const std::string small = Sample(300);
  WriteBytes(dir / "small.bin", small);
  twk::CompressEntryBlob(*twk::GetPlatform().files, "x", (dir / "small.bin").string(), (dir / "small.blob").string());
  const std::string data = ReadBytes(dir / "small.blob").substr(1 + 1 + 5);
  std::pair<double, double> times[2];
  const int counts[2] = {4000, 20000};
  for (int k = 0; k < 2; ++k) {
    std::string archive;
    for (int i = 0; i < counts[k]; ++i) archive += Entry("files\\f" + std::to_string(i), data);
    const fs::path path = dir / ("many" + std::to_string(counts[k]) + ".dat");
    WriteBytes(path, archive);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    times[k] = ExtractAll(path, counts[k], dir / ("out" + std::to_string(counts[k])));
    std::printf("extract all of %d entries: %.3f s wall, %.3f s processor\n", counts[k], times[k].first, times[k].second);
  }
  std::printf("scaling ratio %.2f wall, %.2f processor (want <= 6)\n", times[1].first / times[0].first,
              times[1].second / times[0].second);
  if (!std::getenv("TWK_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
