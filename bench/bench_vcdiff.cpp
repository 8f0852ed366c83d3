// Times VCDIFF decoding of real deltas against xdelta3 -d and against cp of the output, in the
// same run, and prints the ratios and the peak resident memory of each. All three are programs
// started afresh for every turn (ours is `twk-tool vcdiff-decode`), so each pays its own start.
//
//   bench_vcdiff [-n RUNS] TWK_TOOL NAME SOURCE DELTA EXPECTED [NAME SOURCE DELTA EXPECTED ...]
//
// Every run writes a fresh output file beside EXPECTED. After one warm-up run each, so that all
// three read from the page cache alike, the three take RUNS turns; the ratios are those of the
// medians, and the range of the per-turn ratios shows the noise.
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
// the machine touches all alike; returns every turn's run of each body.
std::vector<std::vector<Run>> Interleaved(int runs, const std::string& output,
                                          const std::vector<std::function<int()>>& bodies) {
  std::vector<std::vector<Run>> all(bodies.size());
  for (int i = 0; i <= runs; ++i) {
    for (size_t k = 0; k < bodies.size(); ++k) {
      unlink(output.c_str());
      Run r = InChild(bodies[k]);
      if (i > 0) all[k].push_back(r);
    }
  }
  return all;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Summary {
  double median = 0;
  double low = 0;
  double high = 0;
};

// The median of a per-turn quantity and its range over the turns.
template <typename Of>
Summary Summarize(size_t turns, Of of) {
  std::vector<double> values;
  for (size_t i = 0; i < turns; ++i) values.push_back(of(i));
  Summary s;
  s.median = Median(values);
  s.low = *std::min_element(values.begin(), values.end());
  s.high = *std::max_element(values.begin(), values.end());
  return s;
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
  int runs = 7;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
    runs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  if (argc - first < 5 || (argc - first - 1) % 4 != 0) {
    std::fprintf(stderr, "usage: bench_vcdiff [-n RUNS] TWK_TOOL NAME SOURCE DELTA EXPECTED [...]\n");
    return 2;
  }
  std::string tool = argv[first++];
  std::printf("%-22s %7s %7s %8s %8s %7s %-18s %-18s %8s %8s\n", "case", "out MB", "delta", "ours ms",
              "xd3 ms", "cp ms", "xdelta3/ours", "ours/cp", "ours MB", "xd3 MB");
  for (int i = first; i + 3 < argc; i += 4) {
    std::string name = argv[i], source = argv[i + 1], delta = argv[i + 2], expected = argv[i + 3];
    std::string output = expected + ".out";
    auto decode = [&] { return Exec({tool, "vcdiff-decode", source, delta, output}); };
    InChild(decode);
    if (!SameFile(output, expected)) {
      std::fprintf(stderr, "%s: our output differs from %s\n", name.c_str(), expected.c_str());
      return 1;
    }
    std::vector<std::vector<Run>> all = Interleaved(runs, output, {
        decode,
        [&] { return Exec({"xdelta3", "-d", "-f", "-s", source, delta, output}); },
        [&] { return Exec({"cp", expected, output}); },
    });
    const std::vector<Run>& ours = all[0];
    const std::vector<Run>& peer = all[1];
    const std::vector<Run>& copy = all[2];
    unlink(output.c_str());
    size_t n = ours.size();
    Summary oursTime = Summarize(n, [&](size_t t) { return ours[t].seconds; });
    Summary peerTime = Summarize(n, [&](size_t t) { return peer[t].seconds; });
    Summary copyTime = Summarize(n, [&](size_t t) { return copy[t].seconds; });
    Summary speedup = Summarize(n, [&](size_t t) { return peer[t].seconds / ours[t].seconds; });
    Summary overCopy = Summarize(n, [&](size_t t) { return ours[t].seconds / copy[t].seconds; });
    long oursPeak = 0, peerPeak = 0;
    for (size_t t = 0; t < n; ++t) {
      oursPeak = std::max(oursPeak, ours[t].peakKiB);
      peerPeak = std::max(peerPeak, peer[t].peakKiB);
    }
    char speedupText[40], overCopyText[40];
    std::snprintf(speedupText, sizeof speedupText, "%.2f (%.2f-%.2f)", peerTime.median / oursTime.median, speedup.low,
                  speedup.high);
    std::snprintf(overCopyText, sizeof overCopyText, "%.2f (%.2f-%.2f)", oursTime.median / copyTime.median,
                  overCopy.low, overCopy.high);
    std::printf("%-22s %7.1f %7.2f %8.1f %8.1f %7.1f %-18s %-18s %8.1f %8.1f\n", name.c_str(), FileSize(expected) / 1e6,
                FileSize(delta) / 1e6, oursTime.median * 1e3, peerTime.median * 1e3, copyTime.median * 1e3,
                speedupText, overCopyText, oursPeak / 1024.0, peerPeak / 1024.0);
  }
  return 0;
}
