#include "fakes/LzmaPeers.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "fakes/TempDir.h"

namespace twk::test {

std::string CompressWithPeer(LzmaPeer peer, const std::string& bytes, const std::string& folder) {
  const std::string input = folder + "/peer-input.bin";
  const std::string output = folder + "/peer-output.lzma";
  WriteFileBytes(input, bytes);
  const std::string command = peer == LzmaPeer::Xz
                                  ? "xz --format=lzma -c -1 '" + input + "' > '" + output + "'"
                                  : "lzmp -c -k -1 '" + input + "' > '" + output + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("peer failed: " + command);
  return ReadFileBytes(output);
}

std::string ArchiveEntryBytes(const std::string& name, const std::string& data) {
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  const uint64_t size = data.size();
  for (int i = 0; i < 5; ++i) out.push_back(static_cast<char>(size >> (8 * i)));
  return out + data;
}

std::string SampleBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"tarnwick ", "patch ", "archive ", "delta ", "\n", "0123 ", "lzma "};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    if (random() % 4 == 0) {
      out.push_back(static_cast<char>(random()));
    } else {
      out += kWords[random() % 7];
    }
  }
  out.resize(size);
  return out;
}

}  // namespace twk::test
