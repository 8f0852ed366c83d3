#pragma once

#include <cstdint>
#include <string>

namespace twk {

// Everything the command line can tell the program. Option names compare ignoring ASCII case;
// values keep theirs. Parsing never fails: unknown tokens, missing values and values that do not
// convert leave the fields as they were.
//
//   -serverDeltaTime N      seconds from the local to the server clock (read as a float, truncated)
//   -internallyElevated 1   this is the elevated copy started by the program itself
//   -SID S-1-...            the security identifier of the user who started the unelevated copy
//   -hostname HOST          web host of the game's site, passed to the game
//   -sessionId ID           game session, passed to the game
//   -dataCenters LIST       data-centre list, passed to the game
//   -updateUrl URL          where to look for releases in this run instead of the built-in address
//   -downloadEula B, -doUninstallCleanup B, -doRemoveSettings B   true only for "true"
//   -verify                 the installation check reads every file's SHA-256, not only sizes
//   -qmd_gl_remove [-silent] [-delete_vexil]   as the first token only: the forwarding mode
//   --help, -h, -?, /?      print the usage and the exit codes, and do nothing else
//   --version               print the program's version, and do nothing else
class UpdaterArguments {
 public:
  UpdaterArguments();
  virtual ~UpdaterArguments() = default;
  UpdaterArguments(const UpdaterArguments&) = default;
  UpdaterArguments& operator=(const UpdaterArguments&) = default;

  // Fills the fields from commandLine; always returns true.
  bool Parse(const std::string& commandLine);

  int32_t serverDeltaTime = 0;
  bool internallyElevated = false;
  std::string sid;
  std::string sessionId;
  std::string hostName;
  std::string dataCenters;
  std::string updateUrl;
  bool loggedIn = true;
  bool downloadEula = true;
  bool doUninstallCleanup = false;
  bool doRemoveSettings = false;
  bool qmdGlRemove = false;
  bool silent = false;
  bool deleteVexil = false;
  bool verify = false;
  // Switches, wherever they stand: the run only prints (UpdaterUsage, UpdaterVersionText).
  bool help = false;
  bool version = false;
  // The last token names an option but has no value, so it was never read. Anything appended to
  // the command line would become its value: the elevated copy's command line leaves it out.
  bool danglingOption = false;
};

// The content host the game is pointed at when the command line names none (a build setting).
const char* DefaultHostName();

// The text --help prints: the options a person may give and the exit codes.
std::string UpdaterUsage();
// The text --version prints.
std::string UpdaterVersionText();

}  // namespace twk
