/*
 * Turns the program's arguments into a CommandLine: a request for help, a request for the version,
 * or PublishOptions ready for the publisher. The first argument picks the mode, the mode decides
 * which options getopt_long is told about, and the loop stores their values, passing sizes and
 * counts through ParseSize and ParseNumber. Only after the loop are leftover arguments and missing
 * required options refused, so the order of options does not matter. Failures leave as UsageError.
 * The parsing runs under a process-wide lock because getopt_long reports through global variables.
 */
#include "twk-mkpatch/CommandLine.h"

#include <getopt.h>

#include <cstdint>
#include <mutex>

#include "twk-mkpatch/JobPool.h"

namespace twk::mkpatch {
namespace {

// The tail of every help text below, joined to the part that belongs to the program or the
// command. An option added to the table in ParseCommandLine needs its line here too.
const char kCommonOptions[] =
    "  --hive HIVE            registry hive of the installation (HKEY_LOCAL_MACHINE)\n"
    "  --registry-path PATH   registry key of the installation (SOFTWARE\\Quillmark\\Tarnwick)\n"
    "  --archive-size SIZE    cut archives at SIZE bytes; K, M, G suffixes (256M)\n"
    "  --delta-window SIZE    target bytes per delta window, 16K to 16M (16M)\n"
    "  --preset N             LZMA preset 0-9 (7)\n"
    "  -j, --jobs N           parallel jobs (one per core)\n"
    "  --force                replace DIR's folder of the same version\n"
    "  --no-version-file      leave DIR/version.txt alone (not for release)\n"
    "  --allow-deletions      publish a patch that deletes more than half of OLD's files\n"
    "  --sign SECRET_KEY      sign version.txt and patchinfo.xml with a minisign secret key made\n"
    "                         without a password (minisign -G -W): writes their .minisig beside them\n"
    "  --exclude GLOB         leave out matching files and folders of both trees; again for more.\n"
    "                         Without a /, GLOB matches a name in any folder (*.pdb); with one, the\n"
    "                         path from the tree's root (logs/*); * stays within a name, ** does not\n"
    "  -h, --help             show this help\n"
    "\n"
    "Options take their value as --name VALUE or --name=VALUE. Versions compare as byte strings\n"
    "(1000000 sorts before 999999), so V must sort after the version in DIR/version.txt.\n";

// Ids start above every char value, so they cannot collide with 'h', 'j', or the ':' and '?' that
// getopt_long returns itself. kOld must stay the first: the default case of the switch takes an
// optopt of kOld or more for a long option's id.
enum OptionId {
  kOld = 256,
  kNew,
  kVersion,
  kOldVersion,
  kOut,
  kHive,
  kRegistryPath,
  kArchiveSize,
  kDeltaWindow,
  kPreset,
  kForce,
  kNoVersionFile,
  kSign,
  kExclude,
  kAllowDeletions,
};

// Splits the text into leading decimal digits and a suffix, and turns the suffix into a binary
// shift: 64K has two digits and shift 10, giving 64 << 10 = 65536. No suffix means bytes. The
// option's name is passed in only for the messages.
int64_t ParseSize(const std::string& option, const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string suffix = text.substr(digits);
  // The suffix must match as a whole, so "64KB" gets -1 and is refused below, as is "1.5M", whose
  // suffix is ".5M".
  const int shift = suffix.empty()                      ? 0
                    : suffix == "K" || suffix == "k"    ? 10
                    : suffix == "M" || suffix == "m"    ? 20
                    : suffix == "G" || suffix == "g"    ? 30
                                                        : -1;
  // No digits covers empty text and a minus sign. The limit of 12 digits, leading zeros included,
  // keeps std::stoll from ever throwing its own out_of_range, which callers expecting UsageError
  // would not catch.
  if (digits == 0 || digits > 12 || shift < 0) {
    throw UsageError{option + " takes a size such as 1048576, 64K or 256M, not " + text};
  }
  const int64_t number = std::stoll(text.substr(0, digits));
  // Compares before shifting, because the shift itself could overflow. For G the limit is
  // INT64_MAX >> 30 = 8589934591, so 8589934591G passes and 8589934592G is refused.
  if (number > (INT64_MAX >> shift)) throw UsageError{option + " is too large: " + text};
  return number << shift;
}

// Accepts digits only, without sign, space or suffix. Nine digits at most means 999999999 is the
// largest result, which fits the 32-bit types the callers cast it to.
int64_t ParseNumber(const std::string& option, const std::string& text) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    throw UsageError{option + " takes a number, not " + text};
  }
  return std::stoll(text);
}

// getopt_long keeps its state in globals.
std::mutex g_getoptLock;

}  // namespace

std::string ProgramHelp() {
  // The std::string is needed for the join: two character arrays cannot be added with +.
  return std::string(
             "usage: twk-mkpatch release [--old OLD] --new NEW --version V --out DIR [options]\n"
             "       twk-mkpatch patch --old OLD --new NEW --version V --out DIR [options]\n"
             "       twk-mkpatch build --new NEW --version V --out DIR [options]\n"
             "       twk-mkpatch COMMAND --help\n"
             "       twk-mkpatch --version\n"
             "\n"
             "release publishes version V in one run: DIR/build_V/, the complete build of NEW, and (with\n"
             "OLD) DIR/patch_581582_V/ from OLD, then DIR/version.txt, in an order in which no player sees\n"
             "half of it. patch and build write one of the two folders each, for scripts; both set\n"
             "DIR/version.txt to V.\n"
             "\n"
             "options:\n") +
         kCommonOptions;
}

// Release and Patch are tested for; the text at the end serves Build. ParseCommandLine calls this
// once the command is known, so the help matches the command even when --help comes after other
// options.
std::string CommandHelp(PublishMode mode) {
  if (mode == PublishMode::Release) {
    return std::string(
               "usage: twk-mkpatch release [--old OLD] --new NEW --version V --out DIR [options]\n"
               "\n"
               "Publishes version V: makes DIR/build_V/ (every file of NEW) and, when OLD is given,\n"
               "DIR/patch_581582_V/ (from OLD to NEW), signs them with --sign, checks both by rebuilding NEW\n"
               "with the updater's readers, all in a staging folder inside DIR, and only then renames them\n"
               "into DIR: build_V, patch_581582_V, version.txt, version.txt.minisig. Nothing in DIR changes\n"
               "when anything fails or is refused: a NEW tree without files, a patch that deletes more than\n"
               "half of OLD's files (unless --allow-deletions), a version that does not sort after the one\n"
               "in DIR/version.txt.\n"
               "\n"
               "  --old OLD              the build tree of the previous version; left out for the first release\n"
               "  --new NEW              the build tree of version V\n"
               "  --version V            the version NEW is published as\n"
               "  --old-version W        the version of OLD (by default the one in DIR/version.txt)\n"
               "  --out DIR              the folder published beside the updater\n") +
           kCommonOptions;
  }
  if (mode == PublishMode::Patch) {
    return std::string(
               "usage: twk-mkpatch patch --old OLD --new NEW --version V --out DIR [options]\n"
               "\n"
               "Writes DIR/patch_581582_V/: a description (patchinfo.xml) and archives of VCDIFF deltas\n"
               "and whole files that bring an installation of the build tree OLD up to NEW, checks it by\n"
               "rebuilding NEW from OLD with the updater's readers, and sets DIR/version.txt to V.\n"
               "\n"
               "  --old OLD              the build tree players have\n"
               "  --new NEW              the build tree of version V\n"
               "  --version V            the version NEW is published as\n"
               "  --old-version W        the version of OLD, recorded in the description\n"
               "                         (by default the version in DIR/version.txt, when it\n"
               "                         sorts before V)\n"
               "  --out DIR              the folder published beside the updater\n") +
           kCommonOptions;
  }
  return std::string(
             "usage: twk-mkpatch build --new NEW --version V --out DIR [options]\n"
             "\n"
             "Writes DIR/build_V/: a description (patchinfo.xml) and archives holding every file and\n"
             "folder of NEW, from which the updater repairs or reinstalls an installation, checks it by\n"
             "extracting every file, and sets DIR/version.txt to V.\n"
             "\n"
             "  --new NEW              the build tree of version V\n"
             "  --version V            the version NEW is published as\n"
             "  --out DIR              the folder published beside the updater\n") +
         kCommonOptions;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  PublishOptions& opts = result.options;
  // Set before parsing so that -j can replace it.
  opts.jobs = DefaultJobCount();
  if (arguments.empty()) throw UsageError{"missing command"};
  const std::string& command = arguments[0];
  // Help and version in the command's place are answered here, without getopt_long. After a
  // command, -h and --help go through the loop instead and give that command's help.
  if (command == "--help" || command == "-h") {
    result.help = true;
    result.helpText = ProgramHelp();
    return result;
  }
  if (command == "--version") {
    result.showVersion = true;
    return result;
  }
  if (command == "release") {
    opts.mode = PublishMode::Release;
  } else if (command == "patch") {
    opts.mode = PublishMode::Patch;
  } else if (command == "build") {
    opts.mode = PublishMode::Build;
  } else {
    throw UsageError{"unknown command " + command};
  }

  const bool patch = opts.mode == PublishMode::Patch;
  const bool release = opts.mode == PublishMode::Release;
  // The null third field makes getopt_long return the id in the fourth one, which the switch below
  // works on. --jobs shares 'j' with the short form, and --help shares 'h', so both spellings
  // reach one case.
  std::vector<option> table = {
      {"new", required_argument, nullptr, kNew},
      {"version", required_argument, nullptr, kVersion},
      {"out", required_argument, nullptr, kOut},
      {"hive", required_argument, nullptr, kHive},
      {"registry-path", required_argument, nullptr, kRegistryPath},
      {"archive-size", required_argument, nullptr, kArchiveSize},
      {"delta-window", required_argument, nullptr, kDeltaWindow},
      {"preset", required_argument, nullptr, kPreset},
      {"jobs", required_argument, nullptr, 'j'},
      {"force", no_argument, nullptr, kForce},
      {"sign", required_argument, nullptr, kSign},
      {"exclude", required_argument, nullptr, kExclude},
      {"help", no_argument, nullptr, 'h'},
  };
  // An option left out of the table is unknown to getopt_long, so a command refuses what does not
  // apply to it without further checks: release --no-version-file ends as "unknown option
  // --no-version-file for release".
  if (!release) table.push_back({"no-version-file", no_argument, nullptr, kNoVersionFile});
  if (patch || release) {
    table.push_back({"old", required_argument, nullptr, kOld});
    table.push_back({"old-version", required_argument, nullptr, kOldVersion});
    table.push_back({"allow-deletions", no_argument, nullptr, kAllowDeletions});
  }
  // getopt_long finds the end of the table by this zero entry, so it must be pushed last.
  table.push_back({nullptr, 0, nullptr, 0});

  // getopt_long permutes argv; it gets copies. The first element stands for the program name.
  std::vector<std::string> copies(arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of copies, which must therefore stay unchanged in number
  // and outlive argv.
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  bool haveOld = false, haveNew = false, haveVersion = false, haveOut = false;
  // Held until the function returns or throws, since optarg, optopt and optind are read in the
  // loop and optind once more after it.
  std::lock_guard<std::mutex> hold(g_getoptLock);
  optind = 0;  // a full reset, so that each call parses afresh
  opterr = 0;  // the messages are ours
  for (;;) {
    // getopt_long sets this only for a long option; -1 afterwards means a short option or an
    // error.
    int index = -1;
    // The leading "+" stops parsing at the first argument that is no option, and the ":" after it
    // makes a missing value come back as ':' instead of '?'. The count leaves out the closing null
    // pointer.
    const int id = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "+:hj:", table.data(), &index);
    if (id == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    // The option as it was written, for messages.
    const std::string written = index >= 0 ? std::string("--") + table[static_cast<size_t>(index)].name
                                           : id == 'j' ? "-j" : std::string(argv[optind - 1]);
    switch (id) {
      // The have flags record that an option was given, whatever its value. When an option is
      // repeated the last value wins, except for --exclude, which collects them.
      case kOld: opts.oldRoot = value; haveOld = true; break;
      case kOldVersion: opts.oldVersion = value; break;
      case kNew: opts.newRoot = value; haveNew = true; break;
      case kVersion: opts.version = value; haveVersion = true; break;
      case kOut: opts.outDir = value; haveOut = true; break;
      case kHive: opts.hive = value; break;
      case kRegistryPath: opts.registryPath = value; break;
      case kArchiveSize: opts.archiveSize = ParseSize(written, value); break;
      case kDeltaWindow: opts.deltaWindow = ParseSize(written, value); break;
      case kPreset: opts.preset = static_cast<uint32_t>(ParseNumber(written, value)); break;
      case 'j': opts.jobs = static_cast<unsigned>(ParseNumber(written, value)); break;
      case kForce: opts.force = true; break;
      case kNoVersionFile: opts.writeVersionFile = false; break;
      case kSign: opts.signingKeyFile = value; break;
      case kExclude:
        if (value.empty()) throw UsageError{written + " needs a pattern"};
        opts.excludes.push_back(value);
        break;
      case kAllowDeletions: opts.allowDeletions = true; break;
      // Returns at once, so help works without the required options. A bad option earlier on the
      // line still throws first.
      case 'h':
        result.help = true;
        result.helpText = CommandHelp(opts.mode);
        return result;
      case ':': {
        // Some getopt implementations (MinGW's) report a value given to a switch this way too.
        const std::string missing = argv[optind - 1];
        // Without a '=', find gives npos and substr keeps the whole argument.
        const std::string name = missing.substr(0, missing.find('='));
        if (missing.find('=') != std::string::npos) throw UsageError{name + " takes no value"};
        throw UsageError{name + " needs a value"};
      }
      default: {
        // optopt names a short option; for a long one it is 0 or the long option's own id.
        std::string unknown = optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
        // glibc reports a value given to a switch as '?' with the switch's id in optopt:
        // --force=yes arrives with kForce and becomes "--force takes no value". For an unknown -x,
        // optopt is 'x' and the message names -x.
        if (optopt >= kOld) throw UsageError{unknown.substr(0, unknown.find('=')) + " takes no value"};
        throw UsageError{"unknown option " + unknown.substr(0, unknown.find('=')) + " for " + command};
      }
    }
  }
  // optind now stands at the first argument that was not parsed as an option: in "patch --new a b"
  // that is b.
  if (optind < static_cast<int>(argv.size() - 1)) {
    throw UsageError{"unexpected argument " + std::string(argv[static_cast<size_t>(optind)]) + " for " + command};
  }
  if (patch && !haveOld) throw UsageError{"patch needs --old"};
  // The version describes OLD, so it means nothing without that tree. Only release needs the test:
  // patch has already insisted on --old, and build does not know --old-version.
  if (release && !haveOld && !opts.oldVersion.empty()) throw UsageError{"--old-version needs --old"};
  if (!haveNew) throw UsageError{command + " needs --new"};
  if (!haveVersion) throw UsageError{command + " needs --version"};
  if (!haveOut) throw UsageError{command + " needs --out"};
  return result;
}

}  // namespace twk::mkpatch
