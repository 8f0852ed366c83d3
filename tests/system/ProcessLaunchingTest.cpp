#include "system/ProcessLaunching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "base/Exception.h"
#include "base/Text.h"
#include "fakes/FakeSystemInfo.h"
#include "fakes/ForwardingFileSystem.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"
#ifndef _WIN32
#include "platform/posix/PosixProcessLauncher.h"
#endif

namespace twk {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// A program that records its working folder and its arguments (one a line) in a file beside
// itself, then exits with code: a copy of the recording program, named name.
std::string RecordingScript(const TempDir& dir, const std::string& name, int code) {
  // The result may end in ".exe" although name does not, so callers must use the returned path and
  // not build it again from name.
  std::string path = dir.File(name);
  const std::string program = TWK_RECORDING_PROGRAM;
  // A Windows program keeps its extension, without which it would not be started.
  if (program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0) path += ".exe";
  std::filesystem::copy_file(program, path);
  WriteFileBytes(path + ".code", std::to_string(code));
  return path;
}

// RunProcess with this machine's files and processes.
int RunOnThisMachine(const std::string& program, const std::string& arguments, bool wait) {
  return RunProcess(test::DiskFiles(), *DefaultPlatform().processes, program, arguments, wait);
}

std::string Seen(const std::string& script) { return ReadFileBytes(script + ".seen"); }

// The recording program writes the folder as the system reports it, with links resolved. The
// expected path is resolved too, or a temporary folder reached through a link would not match.
std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(ProcessLaunchingTest, RunProcessPassesTokensAndStartsInTheProgramsFolder) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("game dir"));
  const std::string script = RecordingScript(dir, "game dir/game", 7);
  std::string backslashed = script;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const std::string folder = Canonical(dir.File("game dir"));
  struct Case {
    std::string program;
    std::string arguments;
    std::string seen;
  };
  const Case cases[] = {
      {script, "a \"b c\"  d", folder + "\n[a]\n[b c]\n[d]\n"},
      {backslashed, "+sessionId 1", folder + "\n[+sessionId]\n[1]\n"},
      {"", "\"" + script + "\" -hostname host", folder + "\n[-hostname]\n[host]\n"},
      {script, "", folder + "\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(script + ".seen");
    EXPECT_EQ(RunOnThisMachine(c.program, c.arguments, true), 7) << c.program << " " << c.arguments;
    EXPECT_EQ(Seen(script), c.seen) << c.program << " " << c.arguments;
  }
}

TEST(ProcessLaunchingTest, RunProcessFailuresAndNoWait) {
  TempDir dir;
  EXPECT_EQ(RunOnThisMachine(dir.File("missing"), "x", true), -1);
  EXPECT_EQ(RunOnThisMachine("", "", true), -1);
  EXPECT_EQ(RunOnThisMachine("", "   ", false), -1);
  // Without waiting the result is 0 as soon as the program runs; its record shows it ran.
  const std::string script = RecordingScript(dir, "background", 3);
  EXPECT_EQ(RunOnThisMachine(script, "x", false), 0);
  for (int i = 0; i < 500 && !std::filesystem::exists(script + ".seen"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(Seen(script).find("[x]"), std::string::npos);
}

// Records what would be started, and answers FindProgram from a list.
class RecordingLauncher final : public ProcessLauncher {
 public:
  // The path that a search for "wine" finds; empty stands for Wine not being installed.
  std::string wine;
  std::vector<std::string> command;
  std::string folder;

  int Run(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder,
          bool) override {
    // Keeps the program and its arguments as one list, so a test can compare the whole command at
    // once. Nothing is started.
    command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    folder = workingFolder;
    return 0;
  }
  int RunElevated(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder) override {
    return Run(program, arguments, workingFolder, true);
  }
  std::string FindProgram(const std::string& name) override { return name == "wine" ? wine : std::string(); }
};

TEST(ProcessLaunchingTest, WindowsProgramsRunThroughWineWhenItIsInstalled) {
  TempDir dir;
  WriteFileBytes(dir.File("TwkMPGame.exe"), std::string("MZ\x90\0", 4));
  WriteFileBytes(dir.File("native"), "\x7f" "ELF");
  std::string exe = dir.File("TwkMPGame.exe");
  std::string backslashedExe = exe;
  std::replace(backslashedExe.begin(), backslashedExe.end(), '/', '\\');
  struct Case {
    std::string program;
    std::string wine;
    std::vector<std::string> command;
  };
  std::string forwardExe = exe;
  std::replace(forwardExe.begin(), forwardExe.end(), '\\', '/');
  const Case cases[] = {
      {backslashedExe, "/usr/bin/wine", {"/usr/bin/wine", forwardExe, "+sessionId", "1"}},
      {backslashedExe, "", {backslashedExe, "+sessionId", "1"}},
      {dir.File("native"), "/usr/bin/wine", {dir.File("native"), "+sessionId", "1"}},
  };
  for (const Case& c : cases) {
    RecordingLauncher launcher;
    launcher.wine = c.wine;
    EXPECT_EQ(RunProcess(test::DiskFiles(), launcher, c.program, "+sessionId 1", false), 0);
    EXPECT_EQ(launcher.command, c.command) << c.program << " wine=" << c.wine;
    EXPECT_EQ(launcher.folder, DirectoryOf(c.program));
  }
}

class RunElevatedTest : public ::testing::Test {
 protected:
  // The stand-in for the elevation tool records its own arguments and runs them. Windows elevates
  // through the shell's "runas" verb, which Wine carries out without asking.
  RunElevatedTest() {
#ifdef _WIN32
    system_.elevationCommand = "runas";
#else
    system_.elevationCommand = dir_.File("elevate");
    WriteFileBytes(system_.elevationCommand,
                   "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.seen\"\n"
                   "[ -n \"$DECLINE\" ] && exit 126\nexec \"$@\"\n");
    std::filesystem::permissions(system_.elevationCommand, std::filesystem::perms::owner_all);
#endif
  }
  // Through the elevation command of the system facts given (Windows asks the shell instead).
  int RunElevated(const std::string& commandText, const std::string& program) {
    return twk::RunElevated(test::DiskFiles(), *launcher_, &system_, commandText, program);
  }

  TempDir dir_;
  test::FakeSystemInfo system_;
#ifdef _WIN32
  ProcessLauncher* launcher_ = DefaultPlatform().processes;
#else
  std::unique_ptr<ProcessLauncher> launcher_ = MakePosixProcessLauncher(&system_);
#endif
  std::list<test::ScopedEnvironment> sessionUnset_;
};

TEST_F(RunElevatedTest, StartsTheProgramThroughTheElevationCommand) {
  const std::string program = RecordingScript(dir_, "updater", 5);
  struct Case {
    std::string commandText;
    std::string program;
    std::string elevationSeen;
  };
  const Case cases[] = {
      {"\"" + program + "\" -hostname \"host name\"", "", "[" + program + "]\n[-hostname]\n[host name]\n"},
      {"-internallyElevated 1 -SID S-1-22-1-1000", program,
       "[" + program + "]\n[-internallyElevated]\n[1]\n[-SID]\n[S-1-22-1-1000]\n"},
  };
  // Without a desktop session the program is started as it is.
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) sessionUnset_.emplace_back(name, std::nullopt);
  for (const Case& c : cases) {
    EXPECT_EQ(RunElevated(c.commandText, c.program), 5) << c.commandText;
    // The program got its arguments, whichever way it was elevated.
    const std::string seen = Seen(program);
    // Drops the first line of each side before comparing: the program's own record starts with its
    // working folder, the expected text with the program's path.
    EXPECT_EQ(seen.substr(seen.find('\n') + 1), c.elevationSeen.substr(c.elevationSeen.find('\n') + 1));
#ifndef _WIN32
    // The tool is handed the program first and then its arguments, with no assignments ahead of
    // them, as there is no session to pass on.
    EXPECT_EQ(Seen(system_.elevationCommand), c.elevationSeen);
#endif
  }
}

// The elevation tool drops the environment; the desktop session reaches the elevated copy as
// assignments of env, each one argument, whatever its value holds.
#ifndef _WIN32
// The desktop session of X11 and Wayland, which elevation tools drop.
TEST_F(RunElevatedTest, HandsTheDesktopSessionToTheElevatedCopy) {
  const std::string program = dir_.File("show-session");
  WriteFileBytes(program, "#!/bin/sh\necho \"$DISPLAY|$XAUTHORITY|$WAYLAND_DISPLAY|$XDG_RUNTIME_DIR|$*\" > \"$0.out\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The stand-in drops the session as pkexec does.
  WriteFileBytes(system_.elevationCommand,
                 "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.seen\"\n"
                 "exec env -u DISPLAY -u XAUTHORITY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \"$@\"\n");
  test::ScopedEnvironment display("DISPLAY", ":7");
  test::ScopedEnvironment authority("XAUTHORITY", "/home/ann/.Xauthority; rm -rf x");
  // A variable that is not set gets no assignment at all, so the script prints nothing between its
  // two bars.
  test::ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
  test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(RunElevated("-internallyElevated 1", program), 0);
  EXPECT_EQ(ReadFileBytes(program + ".out"), ":7|/home/ann/.Xauthority; rm -rf x||/run/user/1000|-internallyElevated 1\n");
  const std::string seen = Seen(system_.elevationCommand);
  // Compares from the first assignment on; what the tool was given ahead of it is left out.
  EXPECT_EQ(seen.substr(seen.find("[DISPLAY")),
            "[DISPLAY=:7]\n[XAUTHORITY=/home/ann/.Xauthority; rm -rf x]\n[XDG_RUNTIME_DIR=/run/user/1000]\n[" + program +
                "]\n[-internallyElevated]\n[1]\n");
}
#endif

TEST_F(RunElevatedTest, FailsWithoutElevationWhenDeclinedAndWithNothingToRun) {
  const std::string program = RecordingScript(dir_, "updater", 5);
  EXPECT_EQ(RunElevated("", ""), -1);
#ifndef _WIN32
  {
    // Set for this block only, so the check after it does not run with DECLINE still in place.
    test::ScopedEnvironment decline("DECLINE", "1");
    // The tool's exit code of 126 is reported as a failed start, not as the program's own result.
    EXPECT_EQ(RunElevated("", program), -1);
  }
#endif
  system_.elevationCommand = "";
  EXPECT_EQ(RunElevated("", program), -1);
}

TEST(ProcessLaunchingTest, DeleteMatchingFiles) {
  TempDir dir;
  WriteFileBytes(dir.File("patch1.dat"), "1");
  WriteFileBytes(dir.File("patchinfo.xml"), "2");
  WriteFileBytes(dir.File("other.txt"), "3");
  WriteFileBytes(dir.File("patchdir/inside"), "4");
  WriteFileBytes(dir.File("logs/a.log"), "5");
  EXPECT_TRUE(DeleteMatchingFiles(test::DiskFiles(), "patch*.*", dir.Path()));
  EXPECT_FALSE(std::filesystem::exists(dir.File("patch1.dat")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("patchinfo.xml")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("patchdir/inside")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("other.txt")));
  // A pattern below a subfolder deletes there and nowhere else.
  WriteFileBytes(dir.File("a.log"), "6");
  EXPECT_TRUE(DeleteMatchingFiles(test::DiskFiles(), "logs\\*.log", dir.Path()));
  EXPECT_FALSE(std::filesystem::exists(dir.File("logs/a.log")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("a.log")));

  std::filesystem::create_directories(dir.File("empty"));
  EXPECT_FALSE(DeleteMatchingFiles(test::DiskFiles(), "*.*", dir.File("empty")));
  EXPECT_FALSE(DeleteMatchingFiles(test::DiskFiles(), "*.*", dir.File("missing")));
  EXPECT_FALSE(DeleteMatchingFiles(test::DiskFiles(), "nothing*", dir.Path()));
}

TEST(ProcessLaunchingTest, DeleteTreeWide) {
  TempDir dir;
  const std::string folder = dir.File("Tarnwick MP \xC3\xA9t\xC3\xA9");
  WriteFileBytes(folder + "/saves/one.sav", "1");
  WriteFileBytes(folder + "/settings.cfg", "2");
  EXPECT_TRUE(DeleteTreeWide(test::DiskFiles(), Widen(folder)));
  EXPECT_FALSE(std::filesystem::exists(test::FsPath(folder)));
  EXPECT_FALSE(DeleteTreeWide(test::DiskFiles(), u""));
}

TEST(ProcessLaunchingTest, MakeTempFileName) {
  TempDir dir;
  class Relocated final : public test::ForwardingFileSystem {
   public:
    using ForwardingFileSystem::ForwardingFileSystem;
    std::string folder;
    std::string TemporaryFolder() override { return folder; }
  } files(&test::DiskFiles());

  files.folder = dir.Path();
  std::string first = MakeTempFileName(files);
  std::string second = MakeTempFileName(files);
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    EXPECT_EQ(DirectoryOf(name), DirectoryOf(JoinPath(dir.Path(), "x")));
    EXPECT_EQ(FileNameOf(name).rfind("twk", 0), 0u) << name;
    EXPECT_EQ(ReadFileBytes(name), "");
  }

  const std::pair<std::string, const char*> failures[] = {{"", "GetTempPath failed"},
                                                          {dir.File("missing"), "GetTempFileName failed"}};
  for (const auto& [folder, message] : failures) {
    files.folder = folder;
    try {
      MakeTempFileName(files);
      ADD_FAILURE() << "no exception for " << folder;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
      EXPECT_EQ(e.Kind(), ErrorKind::General);
    }
  }
}

TEST(ProcessLaunchingTest, DocumentsFolderIsWidened) {
  test::FakeSystemInfo system;
  system.documentsFolder = "/home/ann/Dokumente \xC3\xBC";
  EXPECT_EQ(GetDocumentsFolder(&system), u"/home/ann/Dokumente \u00fc");
  const std::string deep = "/home/ann/" + std::string(300, 'd');
  system.documentsFolder = deep;
  EXPECT_EQ(GetDocumentsFolder(&system), Widen(deep));
  system.documentsFolder = "";
  EXPECT_EQ(GetDocumentsFolder(&system), u"");
}

}  // namespace
}  // namespace twk
