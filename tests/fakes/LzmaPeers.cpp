/*
 * Makes and decodes LZMA streams with external programs, and builds the plain data that tests feed
 * to them. Input is handed over as a file, and the result is taken from the program's captured
 * output or, with the Windows coder, from a second file. A nonzero exit code becomes a
 * std::runtime_error carrying the program's own message.
 */
#include "fakes/LzmaPeers.h"

#include <random>
#include <stdexcept>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"

namespace twk::test {

std::string CompressWithPeer(LzmaPeer peer, const std::string& bytes, const std::string& folder) {
  // The file name is fixed, so calls that run at the same time need different folders.
  const std::string input = folder + "/peer-input.bin";
  WriteFileBytes(input, bytes);
  if (peer == LzmaPeer::Xz) {
    RunResult run = RunPeer("xz", {"--format=lzma", "-c", "-1", input});
    if (run.exitCode != 0) throw std::runtime_error("xz failed: " + run.error);
    return run.output;
  }
#ifdef _WIN32
  const std::string output = folder + "/peer-output.lzma";
  RunResult run = RunPeer("lzma", {"e", input, output, "-d16"});
  if (run.exitCode != 0) throw std::runtime_error("lzma failed: " + run.output + run.error);
  return ReadFileBytes(output);
#else
  RunResult run = RunPeer("lzmp", {"-c", "-k", "-1", input});
  if (run.exitCode != 0) throw std::runtime_error("lzmp failed: " + run.error);
  return run.output;
#endif
}

std::string DecompressWithLzmp(const std::string& file, const std::string& folder) {
#ifdef _WIN32
  const std::string output = folder + "/peer-decoded.bin";
  RunResult run = RunPeer("lzma", {"d", file, output});
  if (run.exitCode != 0) throw std::runtime_error("lzma failed: " + run.output + run.error);
  return ReadFileBytes(output);
#else
  (void)folder;
  RunResult run = RunPeer("lzmp", {"-d", "-c", file});
  if (run.exitCode != 0) throw std::runtime_error("lzmp failed: " + run.error);
  return run.output;
#endif
}

std::string ArchiveEntryBytes(const std::string& name, const std::string& data) {
  // The length has one byte, so a name may have at most 255 characters.
  std::string out(1, static_cast<char>(name.size()));
  out += name;
  const uint64_t size = data.size();
  // Lowest byte first: a size of 300 (0x12C) is stored as 2C 01 00 00 00.
  for (int i = 0; i < 5; ++i) out.push_back(static_cast<char>(size >> (8 * i)));
  return out + data;
}

std::string SampleBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  static const char* const kWords[] = {"tarnwick ", "patch ", "archive ", "delta ", "\n", "0123 ", "lzma "};
  std::string out;
  out.reserve(size + 16);
  // About one draw in four adds a raw byte, the others a word. The longest word has 9 bytes, so
  // the text overshoots size by at most 8, which the reserve covers and the resize cuts off.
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
