#pragma once

// Helpers the benchmark programs share: the median of a series, the wall time of a piece of work,
// and a file of pseudo-random bytes that is made once and kept for later runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace twk::bench {

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double Seconds(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// size bytes from a generator seeded with seed; a file of that size already there is kept.
inline void MakeFile(const std::string& path, uintmax_t size, unsigned seed = 3284) {
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == size) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(seed);
  std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
  for (uintmax_t written = 0; written < size; written += 1 << 20) {
    for (uint64_t& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<uintmax_t>(1 << 20, size - written)));
  }
}

}  // namespace twk::bench
