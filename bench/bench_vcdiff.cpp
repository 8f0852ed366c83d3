// Times VCDIFF decoding of real deltas against xdelta3 -d and against cp of the output, in the
// same run, and prints the ratios and the peak resident memory of each.
//
//   bench_vcdiff [-n RUNS] NAME SOURCE DELTA EXPECTED [NAME SOURCE DELTA EXPECTED ...]
//
// Every run writes a fresh output file beside EXPECTED; the fastest of RUNS runs counts, after one
// warm-up run each, so that all three read from the page cache alike. The three take turns.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "io/Exception.h"
#include "patch/vcdiff/VcdiffDecoder.h"

namespace {

struct Run {
  double seconds = 0;
  long peakKiB = 0;
};

// Runs body in a child process and returns its wall time and peak RSS.
template <typename Body>
Run InChild(Body body) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a run failed (status %d)\n", status);
    std::exit(1);
  }
  return r;
}

int Exec(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  return 127;
}

// Runs each body once to warm up and then runs times in turn, so that a change in the load of
// the machine touches all alike; keeps the fastest time and the highest peak of each.
std::vector<Run> Interleaved(int runs, const std::string& output, const std::vector<std::function<int()>>& bodies) {
  std::vector<Run> best(bodies.size());
  for (int i = 0; i <= runs; ++i) {
    for (size_t k = 0; k < bodies.size(); ++k) {
      unlink(output.c_str());
      Run r = InChild(bodies[k]);
      if (i == 1 || (i > 1 && r.seconds < best[k].seconds)) best[k].seconds = r.seconds;
      best[k].peakKiB = std::max(best[k].peakKiB, r.peakKiB);
    }
  }
  return best;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::string command = "cmp -s '" + a + "' '" + b + "'";
  return std::system(command.c_str()) == 0;
}

long long FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  long long size = std::ftell(f);
  std::fclose(f);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first < 4 || (argc - first) % 4 != 0) {
    std::fprintf(stderr, "usage: bench_vcdiff [-n RUNS] NAME SOURCE DELTA EXPECTED [...]\n");
    return 2;
  }
  std::printf("%-22s %9s %9s %10s %10s %9s %12s %11s %13s %13s\n", "case", "output MB", "delta MB", "ours ms",
              "xdelta3 ms", "cp ms", "xdelta3/ours", "ours/cp", "ours peak MB", "xdelta3 peak MB");
  for (int i = first; i + 3 < argc; i += 4) {
    std::string name = argv[i], source = argv[i + 1], delta = argv[i + 2], expected = argv[i + 3];
    std::string output = expected + ".out";
    auto decode = [&] {
      try {
        twk::DecodeVcdiffFile(source, delta, output);
        return 0;
      } catch (const twk::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
      }
    };
    InChild(decode);
    if (!SameFile(output, expected)) {
      std::fprintf(stderr, "%s: our output differs from %s\n", name.c_str(), expected.c_str());
      return 1;
    }
    std::vector<Run> runs3 = Interleaved(runs, output, {
        decode,
        [&] { return Exec({"xdelta3", "-d", "-f", "-s", source, delta, output}); },
        [&] { return Exec({"cp", expected, output}); },
    });
    const Run& ours = runs3[0];
    const Run& peer = runs3[1];
    const Run& copy = runs3[2];
    unlink(output.c_str());
    std::printf("%-22s %9.1f %9.2f %10.1f %10.1f %9.1f %12.2f %11.2f %13.1f %13.1f\n", name.c_str(),
                FileSize(expected) / 1e6, FileSize(delta) / 1e6, ours.seconds * 1e3, peer.seconds * 1e3,
                copy.seconds * 1e3, peer.seconds / ours.seconds, ours.seconds / copy.seconds, ours.peakKiB / 1024.0,
                peer.peakKiB / 1024.0);
  }
  return 0;
}
