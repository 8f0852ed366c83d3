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
#include "twk-mkpatch/JobPool.h"
#include "twk-mkpatch/ProgressBar.h"
#include "twk-mkpatch/Publisher.h"

namespace {

using twk::Exception;
using namespace twk::mkpatch;

const char kUsage[] =
    "usage: twk-mkpatch patch --old OLD --new NEW --version V --out DIR [options]\n"
    "       twk-mkpatch build --new NEW --version V --out DIR [options]\n"
    "\n"
    "patch writes DIR/patch_581582_V/ that brings an installation of OLD up to NEW;\n"
    "build writes DIR/build_V/, the complete build of NEW that repairs an installation.\n"
    "Both set DIR/version.txt to V.\n"
    "\n"
    "options:\n"
    "  --hive HIVE            registry hive of the installation (HKEY_LOCAL_MACHINE)\n"
    "  --registry-path PATH   registry key of the installation (SOFTWARE\\Quillmark\\Tarnwick)\n"
    "  --archive-size SIZE    cut archives at SIZE bytes; K, M, G suffixes (256M)\n"
    "  --delta-window SIZE    xdelta3 input window, 16K to 16M (1M)\n"
    "  --preset N             LZMA preset 0-9 (7)\n"
    "  -j, --jobs N           parallel jobs (one per core)\n"
    "  --force                replace DIR's folder of the same version\n"
    "  --no-version-file      leave DIR/version.txt alone\n"
    "  --sign SECRET_KEY      sign version.txt and patchinfo.xml with a minisign secret key\n"
    "                         made without a password (minisign -G -W); writes .minisig files\n";

struct UsageError {
  std::string message;
};

int64_t ParseSize(const std::string& option, const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::string suffix = text.substr(digits);
  int shift = suffix.empty() ? 0 : suffix == "K" || suffix == "k" ? 10 : suffix == "M" || suffix == "m" ? 20
                                   : suffix == "G" || suffix == "g" ? 30 : -1;
  if (digits == 0 || digits > 12 || shift < 0) throw UsageError{option + " takes a size such as 1048576, 64K or 256M, not " + text};
  int64_t number = std::stoll(text.substr(0, digits));
  if (number > (INT64_MAX >> shift)) throw UsageError{option + " is too large: " + text};
  return number << shift;
}

int64_t ParseNumber(const std::string& option, const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw UsageError{option + " takes a number, not " + text};
  }
  return std::stoll(text);
}

PublishOptions ParseArguments(const std::vector<std::string>& args) {
  PublishOptions opts;
  opts.jobs = DefaultJobCount();
  if (args.empty()) throw UsageError{"missing command"};
  if (args[0] == "patch") {
    opts.mode = PublishMode::Patch;
  } else if (args[0] == "build") {
    opts.mode = PublishMode::Build;
  } else {
    throw UsageError{"unknown command " + args[0]};
  }
  bool haveOld = false, haveNew = false, haveVersion = false, haveOut = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError{option + " needs a value"};
      return args[++i];
    };
    if (option == "--old" && opts.mode == PublishMode::Patch) {
      opts.oldRoot = value();
      haveOld = true;
    } else if (option == "--new") {
      opts.newRoot = value();
      haveNew = true;
    } else if (option == "--version") {
      opts.version = value();
      haveVersion = true;
    } else if (option == "--out") {
      opts.outDir = value();
      haveOut = true;
    } else if (option == "--hive") {
      opts.hive = value();
    } else if (option == "--registry-path") {
      opts.registryPath = value();
    } else if (option == "--archive-size") {
      opts.archiveSize = ParseSize(option, value());
    } else if (option == "--delta-window") {
      opts.deltaWindow = ParseSize(option, value());
    } else if (option == "--preset") {
      opts.preset = static_cast<uint32_t>(ParseNumber(option, value()));
    } else if (option == "-j" || option == "--jobs") {
      opts.jobs = static_cast<unsigned>(ParseNumber(option, value()));
    } else if (option == "--force") {
      opts.force = true;
    } else if (option == "--no-version-file") {
      opts.writeVersionFile = false;
    } else if (option == "--sign") {
      opts.signingKeyFile = value();
    } else {
      throw UsageError{"unknown option " + option + " for " + args[0]};
    }
  }
  if (opts.mode == PublishMode::Patch && !haveOld) throw UsageError{"patch needs --old"};
  if (!haveNew) throw UsageError{args[0] + " needs --new"};
  if (!haveVersion) throw UsageError{args[0] + " needs --version"};
  if (!haveOut) throw UsageError{args[0] + " needs --out"};
  return opts;
}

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
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  PublishOptions opts;
  try {
    opts = ParseArguments(args);
  } catch (const UsageError& e) {
    std::cerr << "twk-mkpatch: " << e.message << "\n\n" << kUsage;
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  ProgressBar progress(std::cerr, ::isatty(2) == 1);
  try {
    PublishSummary s = Publish(opts, progress);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double share = s.newTreeBytes > 0 ? 100.0 * static_cast<double>(s.publishedBytes) / static_cast<double>(s.newTreeBytes) : 0.0;
    std::ostringstream line;
    line << std::fixed << std::setprecision(1) << "Published " << twk::JoinPathWith(opts.outDir, PublishedFolderName(opts.mode, opts.version), '/') << ": " << s.changedFiles << " changed, "
         << s.addedFiles << " added, " << s.deletedFiles << " deleted; NEW " << Size(s.newTreeBytes)
         << ", published " << Size(s.publishedBytes) << " (" << share << " %); " << seconds << " s";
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
