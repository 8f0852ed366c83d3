// twk-mkpatch: makes the patches and complete builds that the updater reads beside itself.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "io/Path.h"
#include "platform/Platform.h"
#include "platform/ProgramArguments.h"
#include "platform/ShownPath.h"
#include "twk-mkpatch/CommandLine.h"
#include "twk-mkpatch/ProgressBar.h"
#include "twk-mkpatch/Publisher.h"

namespace {

using twk::Exception;
using twk::FileNameOf;
using namespace twk::mkpatch;

// Exactly 1 takes the singular, so zero reads "0 files".
std::string Count(int64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// One line per published folder: what its description lists and what a player downloads.
std::string SummaryLine(const PublishSummary& s, const std::string& shownFolder) {
  // The summary carries no mode, so the folder's name tells a patch from a build. Searching
  // backwards from position 0 can match only at the start, which makes this a prefix test.
  const bool patch = FileNameOf(s.folder).rfind("patch_", 0) == 0;
  std::string line = "Published " + shownFolder;
  // A build has no base version, and a patch may have none on record; the bracket is then left
  // out.
  if (!s.baseVersion.empty()) line += " (from " + s.baseVersion + ")";
  line += ": ";
  if (patch) {
    // A changed file ships as a delta or, when its delta is not smaller, whole; an added one whole.
    const int64_t changedWhole = s.wholeEntries - s.addedFiles;
    // With 7 deltas, 5 whole entries and 3 added files, changedWhole is 5 - 3 = 2 and the line
    // reads "9 changed files (7 as deltas, 2 whole), 3 added files".
    line += Count(s.changedFiles, "changed file", "changed files") + " (" + std::to_string(s.deltaEntries) +
            (s.deltaEntries == 1 ? " as a delta, " : " as deltas, ") + std::to_string(changedWhole) + " whole), " +
            Count(s.addedFiles, "added file", "added files") + ", " +
            Count(s.deletedFiles, "deleted file", "deleted files") + ", " +
            Count(s.deletedDirectories, "deleted folder", "deleted folders") + ", " +
            Count(s.newDirectories, "new folder", "new folders");
  } else {
    line += Count(s.wholeEntries, "file", "files") + ", " + Count(s.newDirectories, "folder", "folders");
  }
  // An empty NEW tree gives 0.0 instead of a division by zero. 50 MiB published for a tree of 200
  // MiB gives "25.0".
  char share[32];
  std::snprintf(share, sizeof share, "%.1f",
                s.newTreeBytes > 0 ? 100.0 * static_cast<double>(s.publishedBytes) / static_cast<double>(s.newTreeBytes)
                                   : 0.0);
  line += " in " + Count(s.archives, "archive", "archives") + "; NEW " +
          ProgressBar::Size(static_cast<uint64_t>(s.newTreeBytes)) + ", published " +
          ProgressBar::Size(static_cast<uint64_t>(s.publishedBytes)) + " (" + share + " %)";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = twk::ProgramArguments(argc, argv);
  PublishOptions opts;
  // Parsing has a try block of its own so that a usage error exits with 2, while a failure of the
  // work below exits with 1.
  try {
    CommandLine line = ParseCommandLine(args);
    if (line.showVersion) {
      std::cout << "twk-mkpatch " << TWK_PROGRAM_VERSION << "\n";
      return 0;
    }
    if (line.help) {
      std::cout << line.helpText;
      return 0;
    }
    opts = line.options;
  } catch (const UsageError& e) {
    std::cerr << "twk-mkpatch: " << e.message << "\n";
    // Only a known subcommand gets the short hint; with no or another first argument the whole
    // program help is printed.
    if (!args.empty() && (args[0] == "release" || args[0] == "patch" || args[0] == "build")) {
      std::cerr << "Try 'twk-mkpatch " << args[0] << " --help'.\n";
    } else {
      std::cerr << "\n" << ProgramHelp();
    }
    return 2;
  }
  twk::FileSystem& files = *twk::DefaultPlatform().files;
  const auto start = std::chrono::steady_clock::now();
  // Progress goes to stderr, the stream that isatty(2) tests, which leaves stdout to the summary.
  // The bar is declared outside the try block so that the handlers can still close it.
  ProgressBar progress(std::cerr, ::isatty(2) == 1);
  try {
    std::vector<PublishSummary> summaries;
    // Publish rejects the Release mode, so a release needs its own call; the single summary of the
    // other modes is wrapped to share the printing below.
    if (opts.mode == PublishMode::Release) {
      summaries = PublishRelease(files, opts, progress);
    } else {
      summaries.push_back(Publish(files, opts, progress));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Warnings wait until publishing has returned, so they cannot break into a bar being redrawn.
    for (const PublishSummary& s : summaries) {
      for (const std::string& warning : s.warnings) std::cerr << "twk-mkpatch: warning: " << warning << "\n";
    }
    for (const PublishSummary& s : summaries) {
      std::cout << SummaryLine(s, twk::ShownPath(twk::JoinPath(opts.outDir, FileNameOf(s.folder)))) << "\n";
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", seconds);
    std::cout << (opts.writeVersionFile ? "version.txt names " + opts.version : std::string("version.txt left alone"))
              << "; " << took << " s\n";
    return 0;
  } catch (const Exception& e) {
    // Closing the bar first ends its line on a terminal, so the message starts on a fresh one.
    // Without an open phase this does nothing.
    progress.Finish();
    std::cerr << "twk-mkpatch: " << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    progress.Finish();
    std::cerr << "twk-mkpatch: " << e.what() << "\n";
    return 1;
  }
}
