#include "app/Startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include <algorithm>
#include <random>
#include <sstream>

#include "base/Exception.h"
#include "base/Log.h"
#include "data/RegFileStore.h"
#include "fakes/FakeClock.h"
#include "fakes/RecordingDialogs.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "log/LogFile.h"
#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "platform/ProgramArguments.h"
#include "ui/Localization.h"

namespace twk {
namespace {

using test::RecordingDialogs;

constexpr const char* kProductKey = "SOFTWARE\\Quillmark\\Tarnwick";

// The system's locks under names of this test process: a named mutex (Windows) is shared by the
// whole session, and the tests run side by side.
class ProcessOwnLocks final : public InstanceLocks {
 public:
  std::unique_ptr<InstanceLock> TryAcquire(const std::string& name, int waitMilliseconds) override {
    return DefaultPlatform().instanceLocks->TryAcquire(name + "-" + std::to_string(ProcessSuffix()), waitMilliseconds);
  }
  FileLockState TryAcquireFile(const std::string& path, std::unique_ptr<InstanceLock>* lock) override {
    return DefaultPlatform().instanceLocks->TryAcquireFile(path, lock);
  }

 private:
  static unsigned ProcessSuffix() {
    static const unsigned number = std::random_device()();
    return number;
  }
};

// The real files and lock in a fresh temporary folder, a fixed clock, hives in .reg files of the
// test, and recorded dialogs.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest()
      : temporary_(test::kTemporaryFolderVariable, dir_.File("tmp")),
        runtime_("XDG_RUNTIME_DIR", dir_.Path()),
        registry_(test::DiskFiles(), {dir_.File("HKLM.reg"), dir_.File("HKCU.reg"), dir_.File("HKU.reg"), "S-1-22-1-4242"}),
        platform_(Make(&clock_, &registry_, &dialogs_, &locks_)) {
    ResetLocalizationForTesting();
  }
  ~StartupTest() override {
    CloseLog();
    ResetLocalizationForTesting();
  }

  static Platform Make(Clock* clock, RegistryStore* registry, DialogBackend* dialogs, InstanceLocks* locks) {
    Platform platform = DefaultPlatform();
    platform.instanceLocks = locks;
    platform.clock = clock;
    platform.registry = registry;
    platform.dialogs = dialogs;
    return platform;
  }

  // The messages of the log's records, in order.
  std::vector<std::string> LoggedMessages(const std::string& level = "") {
    std::istringstream lines(test::ReadFileBytes(test::PrivateTemporaryFolder(dir_.File("tmp")) + "/CorvaneUpdater.log"));
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind("2011-3-7 9:5:3.045 ", 0), 0u) << line;
      EXPECT_EQ(line.back(), '\r');
      line.pop_back();
      size_t levelStart = line.find("): ") + 3;
      size_t messageStart = line.find(": ", levelStart) + 2;
      if (level.empty() || line.substr(levelStart, messageStart - 2 - levelStart) == level) {
        messages.push_back(line.substr(messageStart));
      }
    }
    return messages;
  }

  test::TempDir dir_;
  test::ScopedEnvironment temporary_;
  test::ScopedEnvironment runtime_;  // the lock: one per test, so tests can run side by side
  test::FakeClock clock_;
  RegFileStore registry_;
  RecordingDialogs dialogs_;
  ProcessOwnLocks locks_;
  Platform platform_;
};

TEST_F(StartupTest, WritesTheBannerAndTheArguments) {
  // Nothing is installed and no language stored: the workflow asks for one, and the unanswered
  // question ends the run.
  EXPECT_EQ(RunEntry(platform_, "-hostname h.example -serverDeltaTime 12.7"), -1);
  std::vector<std::string> info = LoggedMessages("Info");
  ASSERT_GE(info.size(), 5u);
  info.resize(5);
  EXPECT_EQ(info, (std::vector<std::string>{std::string(), std::string(103, '-'), std::string(EntryPointName()) + " Enter",
                                            "Command line: -hostname h.example -serverDeltaTime 12.7",
                                            "Arguments: ServerDeltaTime=12 InternallyElevated=0 loggedIn=1 SessionId= "
                                            "HostName=h.example"}));
  EXPECT_TRUE(dialogs_.Boxes().empty());

  // A second run appends its own banner; the command line is logged exactly as received.
  EXPECT_EQ(RunEntry(platform_, "  \"-internallyElevated\"  1 -sessionId s7"), -1);
  const std::vector<std::string> messages = LoggedMessages();
  const auto line = std::find(messages.begin(), messages.end(), "Command line:   \"-internallyElevated\"  1 -sessionId s7");
  ASSERT_NE(line, messages.end());
  ASSERT_NE(line + 1, messages.end());
  EXPECT_EQ(*(line + 1), "Arguments: ServerDeltaTime=0 InternallyElevated=1 loggedIn=1 SessionId=s7 HostName=www.tarnwick.example");
}

TEST_F(StartupTest, AppliesTheStoredLanguageOfTheHiveThatHasTheInstallation) {
  struct Case {
    RegistryHive hive;  // where the installation and its language are stored
    std::string key;
    const char* stored;
    const char* commandLine;
    const char* expected;
  };
  const std::string usersKey = std::string("S-1-5-21-77\\") + kProductKey;
  const Case cases[] = {
      {RegistryHive::LocalMachine, kProductKey, "German", "", "German"},
      {RegistryHive::CurrentUser, kProductKey, "French", "", "French"},
      {RegistryHive::Users, usersKey, "Polish", "-SID S-1-5-21-77", "Polish"},
      {RegistryHive::Users, usersKey, "Polish", "", "English"},  // without the SID that hive is not searched
      {RegistryHive::CurrentUser, kProductKey, "German ", "", "English"},  // passed as stored: no match
      {RegistryHive::CurrentUser, kProductKey, "Klingon", "", "English"},
  };
  for (const Case& c : cases) {
    const std::string hives = dir_.File("case" + std::to_string(&c - cases));
    RegFileStore store(test::DiskFiles(), {hives + "/HKLM.reg", hives + "/HKCU.reg", hives + "/HKU.reg", ""});
    Platform platform = platform_;
    platform.registry = &store;
    ASSERT_TRUE(store.WriteString(c.hive, c.key, "Install Dir", "/games/tarnwick"));
    ASSERT_TRUE(store.WriteString(c.hive, c.key, "Language", c.stored));
    ResetLocalizationForTesting();
    // The remove-settings mode (answered No) ends the run without settling the language again.
    EXPECT_EQ(RunEntry(platform, std::string(c.commandLine) + " -doRemoveSettings true"), 1);
    EXPECT_EQ(GetCurrentLanguage().displayName, c.expected) << c.stored << " " << c.commandLine;
  }
}

TEST_F(StartupTest, TheWorkflowCutsTheStoredLanguageAtItsFirstBlankAndAsksOnlyWhenNoneIsStored) {
  struct Case {
    const char* stored;
    const char* expected;
    size_t languageDialogs;
  };
  const Case cases[] = {
      {"German ", "German", 0},       // the entry point's reading misses it, the workflow's finds it
      {"French canadian", "French", 0},
      {"Klingon", "English", 0},      // names no language: the previous one stays, nothing is asked
      {"", "English", 1},             // none stored: the dialog (here cancelled) is shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string hives = dir_.File("workflow" + std::to_string(&c - cases));
    RegFileStore store(test::DiskFiles(), {hives + "/HKLM.reg", hives + "/HKCU.reg", hives + "/HKU.reg", ""});
    RecordingDialogs dialogs;
    Platform platform = platform_;
    platform.registry = &store;
    platform.dialogs = &dialogs;
    ASSERT_TRUE(store.WriteString(RegistryHive::CurrentUser, kProductKey, "Install Dir", dir_.File("missing")));
    ASSERT_TRUE(store.WriteString(RegistryHive::CurrentUser, kProductKey, "Language", c.stored));
    ResetLocalizationForTesting();
    RunEntry(platform, "");
    EXPECT_EQ(GetCurrentLanguage().displayName, c.expected);
    EXPECT_EQ(dialogs.LanguageDialogs().size(), c.languageDialogs);
  }
}

TEST_F(StartupTest, RefusesToRunBesideAnotherCopy) {
  std::unique_ptr<InstanceLock> other = platform_.instanceLocks->TryAcquire("TarnwickUpdater", 0);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(registry_.WriteString(RegistryHive::CurrentUser, kProductKey, "Install Dir", "/games/tarnwick"));
  ASSERT_TRUE(registry_.WriteString(RegistryHive::CurrentUser, kProductKey, "Language", "German"));

  EXPECT_EQ(RunEntry(platform_, "-hostname h"), -1);
  std::vector<MessageBoxRequest> boxes = dialogs_.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, DialogIcon::Warning);
  EXPECT_EQ(boxes[0].buttons, DialogButtons::Ok);
  // Shown in the stored language, which is applied before the check.
  EXPECT_EQ(boxes[0].text, GetText("INSTALLER_INSTANCE_RUNNING"));
  EXPECT_EQ(boxes[0].caption, GetWindowTitle());
  EXPECT_EQ(GetCurrentLanguage().displayName, "German");
  EXPECT_EQ(LoggedMessages("Error"), (std::vector<std::string>{"There is already another updater instance running."}));

  // The elevated copy does not wait for the lock its parent holds: it runs (here the quick
  // remove-settings mode, whose question is answered No).
  EXPECT_EQ(RunEntry(platform_, "-internallyElevated 1 -doRemoveSettings true"), 1);
  EXPECT_EQ(dialogs_.Boxes().size(), 2u);

  // Once the other copy is gone, the lock is taken and given back at the end.
  other.reset();
  EXPECT_EQ(RunEntry(platform_, "-doRemoveSettings true"), 1);
  EXPECT_EQ(dialogs_.Boxes().size(), 3u);
  EXPECT_NE(platform_.instanceLocks->TryAcquire("TarnwickUpdater", 0), nullptr);
}

// The mutex belongs to one session (here: to this test process, ProcessOwnLocks); the lock file in
// the installation folder is what another session's copy meets.
TEST_F(StartupTest, RefusesToWorkOnAnInstallationThatACopyOfAnotherSessionHolds) {
  const std::string folder = dir_.File("Tarnwick/MP");
  ASSERT_TRUE(test::DiskFiles().MakeDirectories(folder));
  ASSERT_TRUE(registry_.WriteString(RegistryHive::CurrentUser, kProductKey, "Install Dir", dir_.File("Tarnwick")));
  ASSERT_TRUE(registry_.WriteString(RegistryHive::CurrentUser, kProductKey, "Language", "English"));
  const std::string lockFile = folder + "/TarnwickUpdater.lock";
  std::unique_ptr<InstanceLock> otherSession;
  ASSERT_EQ(platform_.instanceLocks->TryAcquireFile(lockFile, &otherSession), FileLockState::Held);

  EXPECT_EQ(RunEntry(platform_, "-hostname h"), -1);
  ASSERT_EQ(dialogs_.Boxes().size(), 1u);
  EXPECT_EQ(dialogs_.Boxes()[0].text, GetText("INSTALLER_INSTANCE_RUNNING"));
  EXPECT_EQ(dialogs_.Boxes()[0].icon, DialogIcon::Warning);
  const std::vector<std::string> errors = LoggedMessages("Error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Another updater is working on the installation (", 0), 0u) << errors[0];

  // The modes that remove the installation do not take it (the open file would keep its folder).
  EXPECT_EQ(RunEntry(platform_, "-doRemoveSettings true"), 1);
  EXPECT_EQ(dialogs_.Boxes().size(), 2u);

  // For the elevated copy a held lock is the one of the copy that started it: it goes on.
  RunEntry(platform_, "-internallyElevated 1 -hostname h");
  ASSERT_EQ(dialogs_.Boxes().size(), 3u);
  EXPECT_NE(dialogs_.Boxes()[2].text, GetText("INSTALLER_INSTANCE_RUNNING"));

  // Let go, the file goes with it; a run takes it, and gives it back at its end.
  otherSession.reset();
  EXPECT_FALSE(test::DiskFiles().PathExists(lockFile));
  RunEntry(platform_, "-hostname h");  // the workflow runs (and finds nothing published beside the tests)
  ASSERT_EQ(dialogs_.Boxes().size(), 4u);
  EXPECT_NE(dialogs_.Boxes()[3].text, GetText("INSTALLER_INSTANCE_RUNNING"));
  EXPECT_FALSE(test::DiskFiles().PathExists(lockFile));
  std::unique_ptr<InstanceLock> again;
  EXPECT_EQ(platform_.instanceLocks->TryAcquireFile(lockFile, &again), FileLockState::Held);
}

TEST_F(StartupTest, ReportsAStartUpFailure) {
  std::ofstream(dir_.File("plain-file")) << "x";
  test::ScopedEnvironment none(test::kTemporaryFolderVariable, dir_.File("plain-file/below"));
  EXPECT_EQ(RunEntry(platform_, ""), -1);
  std::vector<MessageBoxRequest> boxes = dialogs_.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, DialogIcon::Error);
  EXPECT_EQ(boxes[0].text, u"An error occurred:\nGetTempPath failed");
}

TEST_F(StartupTest, EscapedExceptionsAreLoggedAndShownByKind) {
  InitializeLocalization(test::ProgramResources());
  OpenLog(test::DiskFiles(), clock_, "CorvaneUpdater.log");
  struct Case {
    Exception exception;
    const char* level;
    const char* record;
    std::u16string text;
  };
  const Case cases[] = {
      {Exception("Corrupt installation.", ErrorKind::CorruptInstallation), "Error", "Corrupt data: Corrupt installation.",
       u"Game data files are corrupt.\n\nReinstall the game and try again."},
      {Exception("Failed to open file: /x/\xE2\x84\xA2"), "Error", "Stopped by an error: Failed to open file: /x/\xE2\x84\xA2",
       u"An error occurred:\nFailed to open file: /x/\u2122"},
      // The system's reason goes with the message, to the log and to the player.
      {Exception("Failed to write data to file. /x", ErrorKind::General,
                 SystemError{SystemErrorKind::DiskFull, 28, "No space left on device"}),
       "Error", "Stopped by an error: Failed to write data to file. /x (No space left on device (28))",
       u"An error occurred:\nFailed to write data to file. /x (No space left on device (28))"},
      {Exception("Could not find build.", ErrorKind::BuildNotFound), "Error",
       "Stopped by an error: Could not find build.", u"An error occurred:\nCould not find build."},
  };
  for (const Case& c : cases) ReportEscapedException(dialogs_, c.exception);
  CloseLog();
  std::vector<std::string> all = LoggedMessages();
  std::vector<MessageBoxRequest> boxes = dialogs_.Boxes();
  ASSERT_EQ(all.size(), std::size(cases));
  ASSERT_EQ(boxes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(all[i], cases[i].record);
    EXPECT_EQ(boxes[i].text, cases[i].text);
    EXPECT_EQ(boxes[i].icon, DialogIcon::Error);
    EXPECT_EQ(boxes[i].buttons, DialogButtons::Ok);
    EXPECT_EQ(boxes[i].caption, u"Tarnwick\u2122 - Updater");
  }
  EXPECT_EQ(LoggedMessages("Error").size(), 4u);
  EXPECT_EQ(LoggedMessages("Fatal").size(), 0u);
}

}  // namespace
}  // namespace twk
