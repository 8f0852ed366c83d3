// twk-mkpatch: makes the patches and complete builds that the updater reads beside itself.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "io/Exception.h"
#include "io/Path.h"
#include "platform/ProgramArguments.h"
#include "platform/ShownPath.h"
#include "twk-mkpatch/CommandLine.h"
#include "twk-mkpatch/ProgressBar.h"
#include "twk-mkpatch/Publisher.h"

namespace {

using twk::Exception;
using namespace twk::mkpatch;

std::string Size(int64_t bytes) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1);
  if (bytes < 1024 * 1024) {
    out << static_cast<double>(bytes) / 1024.0 << " KiB";
  } else {
    out << static_cast<double>(bytes) / (1024.0 * 1024.0) << " MiB";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = twk::ProgramArguments(argc, argv);
  PublishOptions opts;
  try {
    CommandLine line = ParseCommandLine(args);
    if (line.help) {
      std::cout << line.helpText;
      return 0;
    }
    opts = line.options;
  } catch (const UsageError& e) {
    std::cerr << "twk-mkpatch: " << e.message << "\n";
    if (!args.empty() && (args[0] == "patch" || args[0] == "build")) {
      std::cerr << "Try 'twk-mkpatch " << args[0] << " --help'.\n";
    } else {
      std::cerr << "\n" << ProgramHelp();
    }
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  ProgressBar progress(std::cerr, ::isatty(2) == 1);
  try {
    PublishSummary s = Publish(opts, progress);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double share = s.newTreeBytes > 0 ? 100.0 * static_cast<double>(s.publishedBytes) / static_cast<double>(s.newTreeBytes) : 0.0;
    for (const std::string& warning : s.warnings) std::cerr << "twk-mkpatch: warning: " << warning << "\n";
    auto count = [](int64_t n, const char* one, const char* many) {
      return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << "Published "
         << twk::ShownPath(twk::JoinPath(opts.outDir, PublishedFolderName(opts.mode, opts.version)));
    if (!s.baseVersion.empty()) line << " (from " << s.baseVersion << ")";
    line << ": " << count(s.deltaEntries, "delta", "deltas") << ", " << count(s.wholeEntries, "whole file", "whole files");
    if (opts.mode == PublishMode::Patch) {
      line << " (" << s.changedFiles << " changed, " << s.addedFiles << " added)";
    }
    line << ", " << count(s.deletedFiles, "deleted file", "deleted files") << ", "
         << count(s.deletedDirectories, "deleted folder", "deleted folders") << ", "
         << count(s.newDirectories, "new folder", "new folders") << " in " << count(s.archives, "archive", "archives")
         << "; NEW " << Size(s.newTreeBytes) << ", published " << Size(s.publishedBytes) << " (" << share << " %); "
         << seconds << " s";
    std::cout << line.str() << "\n";
    return 0;
  } catch (const Exception& e) {
    progress.Finish();
    std::cerr << "twk-mkpatch: " << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    progress.Finish();
    std::cerr << "twk-mkpatch: " << e.what() << "\n";
    return 1;
  }
}
