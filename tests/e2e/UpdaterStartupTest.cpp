// Runs the built twk-updater and twk-tool as child processes on a temporary folder and registry.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>

#include <filesystem>

#include "base/Log.h"
#include "base/Text.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "log/LogFile.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "ui/Localization.h"

namespace twk {
namespace {

using test::ReadFileBytes;
using test::ScopedEnvironment;
using test::TempDir;

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

class UpdaterStartupTest : public ::testing::Test {
 protected:
  UpdaterStartupTest()
      : temporary_(test::kTemporaryFolderVariable, dir_.File("tmp")),
        runtime_("XDG_RUNTIME_DIR", dir_.Path()),
        registry_("TWK_REGISTRY_DIR", dir_.File("reg")) {
    std::filesystem::create_directories(dir_.File("tmp"));
  }

  // Runs program with the arguments (each quoted for the shell) and standard input from input.
  Outcome Run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = "") {
    test::WriteFileBytes(dir_.File("stdin.txt"), input);
    std::string command = "'" + program + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " <'" + dir_.File("stdin.txt") + "' >'" + dir_.File("stdout.txt") + "' 2>'" + dir_.File("stderr.txt") + "'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -1000, ReadFileBytes(dir_.File("stdout.txt")),
            ReadFileBytes(dir_.File("stderr.txt"))};
  }

  // Whether a line of the log holds text.
  bool LogHas(const std::string& text) {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> LogLines() {
    std::istringstream lines(ReadFileBytes(test::PrivateTemporaryFolder(dir_.File("tmp")) + "/CorvaneUpdater.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  TempDir dir_;
  ScopedEnvironment temporary_;
  ScopedEnvironment runtime_;  // the lock: one per test, so tests can run side by side
  ScopedEnvironment registry_;
};

TEST_F(UpdaterStartupTest, LogsTheBannerAndTheArguments) {
  Outcome run = Run(TWK_UPDATER_PATH, {"-hostname", "h.example", "-serverDeltaTime", "12.7"});
  // No language is stored: the run asks for one, and ends when the question goes unanswered.
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_NE(run.err.find("Select preferred language:"), std::string::npos) << run.err;
  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> messages = {
      "", std::string(103, '-'), "main Enter", "Command line: -hostname h.example -serverDeltaTime 12.7",
      "Arguments: ServerDeltaTime=12 InternallyElevated=0 loggedIn=1 SessionId= HostName=h.example"};
  ASSERT_GE(lines.size(), messages.size());
  const std::regex stamp(R"(\d{4}-[1-9]\d?-[1-9]\d? \d{1,2}:\d{1,2}:\d{1,2}\.\d{1,3} Main\(\d+\): Info: )");
  for (size_t i = 0; i < messages.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(lines[i], match, stamp, std::regex_constants::match_continuous)) << lines[i];
    EXPECT_EQ(lines[i].substr(match.length()), messages[i] + "\r");
  }

  // Arguments with blanks reach the splitter as the same tokens.
  Run(TWK_UPDATER_PATH, {"-hostname", "a b", "-sessionId", ""});
  EXPECT_TRUE(LogHas("Command line: -hostname \"a b\" -sessionId \"\"\r"));
  EXPECT_TRUE(LogHas("SessionId= HostName=a b\r"));
}

// Asking for help or the version prints and ends: no log, no registry, no question, and a stored
// language with an installation that could be patched changes nothing.
TEST_F(UpdaterStartupTest, HelpAndVersionOnlyPrint) {
  const std::string key = "SOFTWARE\\Quillmark\\Tarnwick";
  ASSERT_EQ(Run(TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", key, "Language", "English"}).exitCode, 0);
  const std::string hive = ReadFileBytes(dir_.File("reg/HKEY_CURRENT_USER.reg"));
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"-ui", "console", "--help"}, {"--version"}}) {
    Outcome run = Run(TWK_UPDATER_PATH, arguments, "yes\n");
    EXPECT_EQ(run.exitCode, 0) << arguments.back();
    EXPECT_EQ(run.err, "") << arguments.back();
    const bool help = arguments.back() != "--version";
    EXPECT_EQ(run.out.rfind(help ? "usage: twk-updater" : "twk-updater ", 0), 0u) << run.out;
    if (!help) {
      EXPECT_NE(run.out.find(", installer version 3\n"), std::string::npos) << run.out;
    }
    if (help) {
      EXPECT_NE(run.out.find("Exit codes:"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(test::PrivateTemporaryFolder(dir_.File("tmp")) + "/CorvaneUpdater.log"))
        << "no log for " << arguments.back();
    EXPECT_EQ(ReadFileBytes(dir_.File("reg/HKEY_CURRENT_USER.reg")), hive);
  }
}

TEST_F(UpdaterStartupTest, ToolHelpVersionAndExitCodes) {
  Outcome help = Run(TWK_TOOL_PATH, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("exit codes:\n  0  done"), std::string::npos) << help.out;
  Outcome version = Run(TWK_TOOL_PATH, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("twk-tool ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find(", for the formats of installer version 3\n"), std::string::npos) << version.out;
  // A command's own help does not run it: reg set would write.
  Outcome regHelp = Run(TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", "K", "N", "--help"});
  EXPECT_EQ(regHelp.exitCode, 0);
  EXPECT_EQ(regHelp.out.rfind("usage: twk-tool reg get HIVE KEY NAME | set", 0), 0u) << regHelp.out;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("reg/HKEY_CURRENT_USER.reg")));
  Outcome unknown = Run(TWK_TOOL_PATH, {"frobnicate"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.err.rfind("twk-tool: unknown command 'frobnicate'", 0), 0u);
}

TEST_F(UpdaterStartupTest, ASecondCopyIsRefusedUnlessItIsTheElevatedOne) {
  std::unique_ptr<InstanceLock> first = GetPlatform().instanceLocks->TryAcquire("TarnwickUpdater", 0);
  ASSERT_NE(first, nullptr);

  Outcome refused = Run(TWK_UPDATER_PATH, {});
  EXPECT_EQ(refused.exitCode, -1);
  EXPECT_NE(refused.err.find("Tarnwick\xE2\x84\xA2 - Updater - Warning\n"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("There is already another updater instance running.\n"), std::string::npos);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("Main("), std::string::npos);
  EXPECT_NE(lines[lines.size() - 2].find("): Error: There is already another updater instance running.\r"), std::string::npos);
  EXPECT_NE(lines.back().find("): Info: Run ended with exit code -1: another updater is running\r"), std::string::npos);

  Outcome elevated = Run(TWK_UPDATER_PATH, {"-internallyElevated", "1"});
  EXPECT_EQ(elevated.exitCode, -1);  // it runs on, to the unanswered language question
  EXPECT_EQ(elevated.err.find("There is already another updater instance running."), std::string::npos);
  EXPECT_TRUE(LogHas("InternallyElevated=1"));

  // The refusal speaks the stored language, set here the way support would.
  const std::string key = "SOFTWARE\\Quillmark\\Tarnwick";
  ASSERT_EQ(Run(TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", key, "Install Dir", "/games/tarnwick"}).exitCode, 0);
  ASSERT_EQ(Run(TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", key, "Language", "French"}).exitCode, 0);
  ResetLocalizationForTesting();
  InitializeLocalization(test::ProgramResources());
  SelectLanguage("French");
  const std::string french = Narrow(GetText("INSTALLER_INSTANCE_RUNNING"));
  ResetLocalizationForTesting();
  Outcome inFrench = Run(TWK_UPDATER_PATH, {});
  EXPECT_EQ(inFrench.exitCode, -1);
  EXPECT_NE(inFrench.err.find(french + "\n"), std::string::npos) << inFrench.err;
}

// A display that is named but cannot be opened: the run asks on the console and the log says why,
// rather than a window on some other video driver that nobody sees.
TEST_F(UpdaterStartupTest, ADisplayThatCannotBeOpenedFallsBackToTheConsole) {
  ScopedEnvironment display("DISPLAY", ":987");
  ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  // The display libraries that SDL loads keep allocations the leak checker of a sanitizer build
  // cannot attribute; leaks of our own code are the unit tests'.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ScopedEnvironment leaks("ASAN_OPTIONS", (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0");
  Outcome run = Run(TWK_UPDATER_PATH, {}, "cancel\n");
  EXPECT_EQ(run.exitCode, -1);
  EXPECT_NE(run.err.find("Select preferred language:"), std::string::npos) << run.err;
  EXPECT_TRUE(LogHas("No window on this display (the x11 display cannot be opened: "));
  EXPECT_TRUE(LogHas("User interface: console"));
  EXPECT_FALSE(LogHas("User interface: sdl"));
}

// One lock per user: a second copy with another TMPDIR is refused all the same, with the runtime
// folder of the session or, without a private one, the user's folder under /tmp.
TEST_F(UpdaterStartupTest, TwoCopiesWithDifferentTemporaryFoldersRefuseEachOther) {
  ASSERT_EQ(::mkdir(dir_.File("open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir_.File("open").c_str(), 0777), 0);
  const std::optional<std::string> runtimes[] = {dir_.Path(), std::nullopt, dir_.File("open")};
  for (const std::optional<std::string>& runtime : runtimes) {
    SCOPED_TRACE(runtime.value_or("no runtime folder"));
    ScopedEnvironment session("XDG_RUNTIME_DIR", runtime);
    std::unique_ptr<InstanceLock> first = GetPlatform().instanceLocks->TryAcquire("TarnwickUpdater", 0);
    ASSERT_NE(first, nullptr);
    ScopedEnvironment other("TMPDIR", dir_.File("other"));
    Outcome refused = Run(TWK_UPDATER_PATH, {});
    EXPECT_EQ(refused.exitCode, -1);
    EXPECT_NE(refused.err.find("There is already another updater instance running.\n"), std::string::npos) << refused.err;
  }
}

// A lock file that someone else holds in a temporary folder others can write to (here as root
// given to another user) keeps nobody out: the lock is not kept there.
TEST_F(UpdaterStartupTest, ALockFileInASharedTemporaryFolderKeepsNobodyOut) {
  ASSERT_EQ(::chmod(dir_.File("tmp").c_str(), 01777), 0);
  const std::string planted = dir_.File("tmp/TarnwickUpdater.lock");
  test::WriteFileBytes(planted, "");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  }
  const int held = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  Outcome run = Run(TWK_UPDATER_PATH, {"-doRemoveSettings", "true"}, "no\n");
  ::close(held);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err.find("There is already another updater instance running."), std::string::npos) << run.err;
}

TEST_F(UpdaterStartupTest, ASecondProcessCannotOpenTheLogAndWritesNone) {
  OpenLog(test::DiskFiles(), test::SystemClock(), "CorvaneUpdater.log");
  WriteLogRecord(".\\Main", "held by the test", 4, 1);
  Outcome run = Run(TWK_UPDATER_PATH, {"-hostname", "second.example"});
  EXPECT_EQ(run.exitCode, -1);
  WriteLogRecord(".\\Main", "still the test", 4, 2);
  CloseLog();
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("still the test"), std::string::npos);

  // Once the log is free the program writes to it again.
  Run(TWK_UPDATER_PATH, {"-hostname", "third.example"});
  EXPECT_TRUE(LogHas("HostName=third.example"));
}

TEST_F(UpdaterStartupTest, RegCommand) {
  const std::string key = "SOFTWARE\\Quillmark\\Tarnwick";
  Outcome absent = Run(TWK_TOOL_PATH, {"reg", "get", "HKEY_CURRENT_USER", key, "Install Dir"});
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_NE(absent.err.find("twk-tool: no string value \"Install Dir\""), std::string::npos) << absent.err;

  Outcome set = Run(TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", key, "Install Dir", "/games/tarnwick"});
  ASSERT_EQ(set.exitCode, 0);
  EXPECT_EQ(set.out, "Wrote HKEY_CURRENT_USER\\" + key + " \"Install Dir\" = \"/games/tarnwick\"\n");
  Outcome got = Run(TWK_TOOL_PATH, {"reg", "get", "HKEY_CURRENT_USER", "software\\quillmark\\tarnwick", "install dir"});
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.out, "/games/tarnwick\n");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("reg/HKEY_CURRENT_USER.reg")));

  Outcome directX = Run(TWK_TOOL_PATH, {"reg", "get", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft\\DirectX", "Version"});
  EXPECT_EQ(directX.out, "4.09.00.0904\n");

  Outcome badHive = Run(TWK_TOOL_PATH, {"reg", "get", "HKLM", key, "Install Dir"});
  EXPECT_EQ(badHive.exitCode, 2);
  EXPECT_EQ(badHive.err.rfind("twk-tool: Hive not recognized: HKLM", 0), 0u) << badHive.err;
  EXPECT_EQ(Run(TWK_TOOL_PATH, {"reg", "get", "HKEY_CURRENT_USER"}).exitCode, 2);

  // Refused text leaves the hive's file as it was, byte for byte.
  const std::string hive = dir_.File("reg/HKEY_CURRENT_USER.reg");
  const std::string before = ReadFileBytes(hive);
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {"reg", "set", "HKEY_CURRENT_USER", key, "Name\n[HKEY_LOCAL_MACHINE\\X]", "v"},
           {"reg", "set", "HKEY_CURRENT_USER", key + "]\r\n[Y", "Name", "v"},
           {"reg", "set", "HKEY_CURRENT_USER", key, "Name", "two\nlines \xFF"}}) {
    Outcome outcome = Run(TWK_TOOL_PATH, refused);
    EXPECT_EQ(outcome.exitCode, 2) << refused[4];
    EXPECT_EQ(outcome.err.rfind("twk-tool: not written: ", 0), 0u) << outcome.err;
    EXPECT_EQ(ReadFileBytes(hive), before) << refused[4];
  }
}

}  // namespace
}  // namespace twk
