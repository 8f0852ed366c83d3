/*
 * Turns the command line into the fields of UpdaterArguments and supplies the usage and version
 * texts. Parse splits the line once and reads the tokens twice: the first pass takes out the
 * switches that stand alone and recognizes the forwarding mode, the second walks the whole list
 * again for pairs of name and value. The fields are not reset first, so what an earlier Parse on
 * the same object set stays unless it is overwritten.
 */
#include "updater/UpdaterArguments.h"

#include <cmath>
#include <limits>
#include <sstream>

#include "base/Text.h"
#include "data/InstallationData.h"
#include "system/CommandLine.h"

#if !defined(TWK_DEFAULT_HOSTNAME) || !defined(TWK_PROGRAM_VERSION)
#error "TWK_DEFAULT_HOSTNAME and TWK_PROGRAM_VERSION are set by the build"
#endif

namespace twk {
namespace {

// Only -help ignores case; the other spellings must match exactly, so -H is not a help switch.
bool IsHelpSwitch(const std::string& token) {
  return token == "--help" || token == "-h" || token == "-?" || token == "/?" || EqualsIgnoreAsciiCase(token, "-help");
}

bool IsTrue(const std::string& value) { return EqualsIgnoreAsciiCase(value, "true"); }

constexpr const char* kOptionNames[] = {"-serverDeltaTime", "-internallyElevated", "-SID", "-hostname", "-sessionId",
                                        "-dataCenters", "-downloadEula", "-doUninstallCleanup", "-doRemoveSettings"};

bool IsOptionName(const std::string& token) {
  for (const char* name : kOptionNames) {
    if (EqualsIgnoreAsciiCase(token, name)) return true;
  }
  return false;
}

// Reads a leading decimal number the way a stream does (30abc reads 30), as a float, and truncates
// it toward zero; a value that does not convert leaves *out alone.
void ReadDeltaTime(const std::string& value, int32_t* out) {
  std::istringstream stream(value);
  float number = 0;
  if (!(stream >> number) || !std::isfinite(number)) return;
  // The range is checked before the cast, because converting a float that does not fit int32_t is
  // undefined. The minimum, -2^31, is exact as a float; the maximum, 2147483647, would round up to
  // 2^31, so the upper bound is 2^31 - 128.
  const float low = static_cast<float>(std::numeric_limits<int32_t>::min());
  const float high = 2147483520.0f;  // the largest float below 2^31
  if (number < low || number > high) return;
  *out = static_cast<int32_t>(number);
}

}  // namespace

const char* DefaultHostName() { return TWK_DEFAULT_HOSTNAME; }

std::string UpdaterUsage() {
  return "usage: twk-updater [OPTIONS]\n"
         "\n"
         "Brings the installed game up to the latest published version, finishes or repairs an\n"
         "interrupted update, and offers to start the game. Options (names ignore case):\n"
         "\n"
         "  -ui console|sdl         the user interface (default: a window where there is a display)\n"
         "  -updateUrl URL          where to look for releases instead of the built-in address\n"
         "                          (http://, https:// or file://)\n"
         "  -verify                 check every installed file's SHA-256, not only its size\n"
         "  -hostname HOST          web host passed to the game\n"
         "  -sessionId ID           game session passed to the game\n"
         "  -dataCenters LIST       data-centre list passed to the game\n"
         "  -serverDeltaTime N      seconds from the local to the server clock\n"
         "  -SID S-1-...            the user whose registry holds the installation\n"
         "  -downloadEula true|false\n"
         "  -doRemoveSettings true  offer to remove the saved games and settings, then end\n"
         "  -doUninstallCleanup true   remove the registered installation's files, then end\n"
         "  -qmd_gl_remove [-silent] [-delete_vexil]   (first) pass a removal request to the game\n"
         "  --help, -h              print this text and end\n"
         "  --version               print the version and end\n"
         "\n"
         "Exit codes:\n"
         "  0    --help or --version printed\n"
         "  1    the run went to its end: updated, up to date, declined, cancelled, or a failure that\n"
         "       was shown to the player (the log's last record says which)\n"
         "  255  the run stopped before the update: another updater is running, the language was not\n"
         "       chosen, the system is not supported, rights are missing, or start-up failed\n"
         "  other  the exit code of the elevated copy that took the run over\n"
         "\n"
         "The log is CorvaneUpdater.log in the per-user temporary folder.\n";
}

std::string UpdaterVersionText() {
  return std::string("twk-updater ") + TWK_PROGRAM_VERSION + ", installer version " +
         std::to_string(InstallationData::kInstallerVersion) + "\n";
}

UpdaterArguments::UpdaterArguments() : hostName(DefaultHostName()) {}

bool UpdaterArguments::Parse(const std::string& commandLine) {
  const std::vector<std::string> tokens = SplitCommandLine(commandLine);
  const size_t n = tokens.size();

  // The user-interface pair ("-ui console") is the program's own and may stand anywhere, also in
  // front of the forwarding mode's first token.
  std::vector<std::string> withoutUi;
  for (size_t i = 0; i < n; ++i) {
    // The value is skipped with its name and not tested as a switch: -ui --help does not set help.
    // A -ui in the last place has no value and is kept like any other token.
    if (EqualsIgnoreAsciiCase(tokens[i], "-ui") && i + 1 < n) {
      ++i;
      continue;
    }
    // A switch without a value, wherever it stands.
    if (EqualsIgnoreAsciiCase(tokens[i], "-verify")) {
      verify = true;
      continue;
    }
    if (IsHelpSwitch(tokens[i])) {
      help = true;
      continue;
    }
    if (tokens[i] == "--version") {
      version = true;
      continue;
    }
    withoutUi.push_back(tokens[i]);
  }
  // The mode must be the first token left once the -ui pair and the switches are out, so -ui
  // console -qmd_gl_remove -silent is recognized. A line that began with the program's name would
  // not be.
  if (!withoutUi.empty() && EqualsIgnoreAsciiCase(withoutUi[0], "-qmd_gl_remove")) {
    qmdGlRemove = true;
    for (size_t i = 1; i < withoutUi.size(); ++i) {
      if (EqualsIgnoreAsciiCase(withoutUi[i], "-silent")) silent = true;
      else if (EqualsIgnoreAsciiCase(withoutUi[i], "-delete_vexil")) deleteVexil = true;
    }
    // The pair loop is not reached in this mode: a -SID or -hostname on the same line is ignored.
    return true;
  }

  // Pairs of name and value; a token that names no option is skipped on its own, so the next
  // token is tried as a name. An option in the last place has no value and is never read.
  size_t p = 0;
  // Goes over tokens, not withoutUi: for -ui console -SID S-1 it steps over two tokens, then reads
  // the pair. The test is a sum because n is unsigned and n - 1 would wrap for an empty line.
  while (p + 1 < n) {
    const std::string& name = tokens[p];
    const std::string& value = tokens[p + 1];
    if (EqualsIgnoreAsciiCase(name, "-serverDeltaTime")) {
      ReadDeltaTime(value, &serverDeltaTime);
    } else if (EqualsIgnoreAsciiCase(name, "-internallyElevated")) {
      // Only the first character counts: 1 and 10 both set the flag, while 0 leaves it as it was
      // rather than clearing it.
      if (!value.empty() && value[0] == '1') internallyElevated = true;
    } else if (EqualsIgnoreAsciiCase(name, "-SID")) {
      sid = value;
    } else if (EqualsIgnoreAsciiCase(name, "-hostname")) {
      hostName = value;
    } else if (EqualsIgnoreAsciiCase(name, "-sessionId")) {
      sessionId = value;
    } else if (EqualsIgnoreAsciiCase(name, "-dataCenters")) {
      dataCenters = value;
    } else if (EqualsIgnoreAsciiCase(name, "-updateUrl")) {
      updateUrl = value;
    } else if (EqualsIgnoreAsciiCase(name, "-downloadEula")) {
      // Assigned whatever the value is: downloadEula starts as true, so -downloadEula yes turns it
      // off.
      downloadEula = IsTrue(value);
    } else if (EqualsIgnoreAsciiCase(name, "-doUninstallCleanup")) {
      doUninstallCleanup = IsTrue(value);
    } else if (EqualsIgnoreAsciiCase(name, "-doRemoveSettings")) {
      doRemoveSettings = IsTrue(value);
    } else {
      ++p;
      continue;
    }
    p += 2;
  }
  // p stops at n when the last pair used up the tokens, at n - 1 when one is left over. For -SID
  // S-1 -hostname, p ends at 2 of 3 and the result is true; for -SID -hostname the second token
  // was the value, p ends at 2 of 2 and the result is false. The first test also keeps tokens[p]
  // in range.
  danglingOption = p + 1 == n && IsOptionName(tokens[p]);
  return true;
}

}  // namespace twk
