#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/support/E2e.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

const char* const kTestProgram = TWK_PROGRAM_twk_updater_under_test;

// The installed game apart from the working folder, which a failed patch leaves to the next run.
Tree GameOutsideWorkFolder(const UpdaterFixture& fixture) {
  Tree tree = fixture.InstalledGame();
  for (auto it = tree.begin(); it != tree.end();) it = it->first.rfind("tempPatch/", 0) == 0 ? tree.erase(it) : ++it;
  return tree;
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

class UpdaterWorkflowTest : public ::testing::Test {
 protected:
  UpdaterWorkflowTest() : fixture_(dir_.Path()) {}

  void WriteVersionFile(const std::string& version) { WriteFileBytes(fixture_.PublishDir() + "/version.txt", version + "\n"); }

  // An installation at 590000 with the patch to 600100 published beside the updater.
  void PatchScenario() {
    fixture_.Install(OldGameTree(), "590000");
    fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
    fixture_.PlaceUpdater();
  }

  void ExpectUnchangedOldInstallation() {
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), OldGameTree()));
    EXPECT_EQ(fixture_.RecordVersion(), "590000");
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/UpdateHistory.log"));
  }

  TempDir dir_;
  UpdaterFixture fixture_;
};

TEST_F(UpdaterWorkflowTest, UpToDateStartsTheGameWithItsOptionsWithoutAsking) {
  fixture_.Install(NewGameTree(), "600100");
  WriteVersionFile("600100");
  fixture_.PlaceUpdater();
  const RunResult run = fixture_.RunUpdater(
      {"-hostname", "h.example", "-sessionId", "S 42 +evil", "-dataCenters", "eu,us"});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_EQ(run.error.find("600100"), std::string::npos) << "a question was asked:\n" << run.error;
  std::vector<std::string> starts;
  for (int i = 0; i < 50 && (starts = fixture_.GameStarts()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], "[+sessionId][S 42 +evil][+dataCenters][eu,us][+webSiteHostName][h.example]");
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
}

TEST_F(UpdaterWorkflowTest, PatchIsAppliedAndRecorded) {
  PatchScenario();
  // Yes to the update, No to starting the game, answered the way the yes command and a hurried
  // user type them.
  RunOptions options;
  options.input = "y\nN\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("590000"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("600100"), std::string::npos) << run.error;

  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree()));
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
  const std::string history = ReadFileBytes(fixture_.InstallDir() + "/UpdateHistory.log");
  EXPECT_EQ(CountLines(history), 1);
  EXPECT_TRUE(std::regex_search(history, std::regex(R"(^\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}\.\d{1,3} .*patch_581582_600100\r\n$)")))
      << history;
  const std::string uninstall = ReadFileBytes(fixture_.InstallDir() + "/Uninstall.xml");
  for (const char* name : {"fortress.map", "sparks.fx", "Uninstall.xml", "UpdateHistory.log"}) {
    EXPECT_NE(uninstall.find(name), std::string::npos) << name << "\n" << uninstall;
  }
  EXPECT_TRUE(fixture_.GameStarts().empty());
}

// The registration steps of docs/players.md, done with twk-tool alone, give an installation that the
// updater patches.
TEST_F(UpdaterWorkflowTest, RegisteredByHandWithTwkToolItUpdates) {
  WriteTree(fixture_.InstallDir(), UpdaterFixture::WithGame(OldGameTree()));
  fs::permissions(fixture_.InstallDir() + "/TwkMPGame.exe", fs::perms::owner_all);
  const std::string key = "SOFTWARE\\Quillmark\\Tarnwick";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"reg", "set", "HKEY_CURRENT_USER", key, "Install Dir", fixture_.InstallBase()},
           {"reg", "set", "HKEY_CURRENT_USER", key, "Language", "English"},
           {"record", "init", fixture_.InstallDir(), "590000"}}) {
    const RunResult step = fixture_.RunProgramHere(TWK_TOOL_PATH, args);
    ASSERT_EQ(step.exitCode, 0) << args[0] << " " << args[1] << ": " << step.error;
  }
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
  fixture_.PlaceUpdater();
  RunOptions options;
  options.input = "yes\nno\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree())) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
}

// A description written on Windows deletes STALE.TXT; the installation holds stale.txt. The update
// reaches the installation through its view, which resolves the name as Windows does.
TEST_F(UpdaterWorkflowTest, WindowsCasedDeletionRemovesTheInstalledFile) {
  PatchScenario();
  WriteFileBytes(fixture_.InstallDir() + "/stale.txt", "left by the old version");
  const std::string info = fixture_.PublishDir() + "/patch_581582_600100/patchinfo.xml";
  std::string xml = ReadFileBytes(info);
  const size_t at = xml.find("<FileChanges>");
  ASSERT_NE(at, std::string::npos) << xml;
  xml.insert(at + 13, "\n        <delete Path=\"STALE.TXT\"/>");
  WriteFileBytes(info, xml);
  RunOptions options;
  options.input = "yes\nno\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/stale.txt"));
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree()));
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
}

TEST_F(UpdaterWorkflowTest, DeclinedUpdateChangesNothing) {
  PatchScenario();
  RunOptions options;
  options.input = "no\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  ExpectUnchangedOldInstallation();
  EXPECT_TRUE(fixture_.GameStarts().empty());
}

TEST_F(UpdaterWorkflowTest, CtrlCDuringTheDownloadCancelsAndCleansUp) {
  PatchScenario();
  fixture_.PlaceUpdater(kTestProgram);
  RunOptions options;
  options.input = "yes\nyes\n";  // the update, then the quit confirmation
  options.environment = {"TWK_TEST_SLOW_COPY_MS=1500"};
  options.interruptWhenErrorHas = "Answer: yes";  // the update is accepted: the download begins
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  ExpectUnchangedOldInstallation();
  EXPECT_TRUE(fixture_.GameStarts().empty()) << run.error << ReadFileBytes(fixture_.LogFile());
}

// A working folder that cannot be made (here a file is in its place) is told as such, naming the
// folder, before anything is fetched; not as a connection problem.
TEST_F(UpdaterWorkflowTest, AWorkingFolderThatCannotBeMadeIsNamed) {
  PatchScenario();
  WriteFileBytes(fixture_.InstallDir() + "/tempPatch", "in the way");
  RunOptions options;
  options.input = "yes\nno\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("Cannot create the working folder"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("tempPatch"), std::string::npos) << run.error;
  EXPECT_EQ(run.error.find("internet connection"), std::string::npos) << run.error;
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), [] {
    Tree tree = OldGameTree();
    tree["tempPatch"] = "in the way";
    return tree;
  }()));
  EXPECT_EQ(fixture_.RecordVersion(), "590000");
}

struct MissingCase {
  const char* name;
  bool versionFile;
  const char* answer;
  const char* expectedText;  // part of the question
  bool gameStarted;
  bool workFolderKept;  // a failure after downloads began leaves the working folder to the next run
};

TEST_F(UpdaterWorkflowTest, MissingPublicationsOfferTheOldVersion) {
  const MissingCase cases[] = {
      {"no version file, play", false, "yes\n", "not found", true, false},
      {"no version file, quit", false, "no\n", "not found", false, false},
      // Neither patch nor build: nothing is fetched or begun.
      {"no patch folder", true, "no\n", "atch", false, false},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UpdaterFixture fixture(dir.Path());
    fixture.Install(OldGameTree(), "590000");
    if (c.versionFile) WriteFileBytes(fixture.PublishDir() + "/version.txt", "600100\n");
    fixture.PlaceUpdater();
    RunOptions options;
    // Nothing is published to update to, so the player is not asked to update.
    options.input = c.answer;
    const RunResult run = fixture.RunUpdater({}, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_NE(run.error.find(c.expectedText), std::string::npos) << run.error;
    EXPECT_TRUE(SameTree(GameOutsideWorkFolder(fixture), OldGameTree()));
    EXPECT_EQ(fixture.RecordVersion(), "590000");
    EXPECT_EQ(fs::is_directory(fixture.InstallDir() + "/tempPatch/patched"), c.workFolderKept);
    std::vector<std::string> starts;
    for (int i = 0; i < 25 && (starts = fixture.GameStarts()).empty() && c.gameStarted; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(starts.size(), c.gameStarted ? 1u : 0u);
  }
}

TEST_F(UpdaterWorkflowTest, InterruptedPatchResumesFromItsJournalWithoutDownloading) {
  PatchScenario();
  fixture_.PlaceUpdater(kTestProgram);
  const std::string pristine = dir_.File("pristine");
  fs::copy(fixture_.InstallDir(), pristine, fs::copy_options::recursive);
  // The first stop after which the installation is marked and journaled: inside the application.
  bool interrupted = false;
  for (int n = 1; n < 500 && !interrupted; ++n) {
    fs::remove_all(fixture_.InstallDir());
    fs::copy(pristine, fixture_.InstallDir(), fs::copy_options::recursive);
    RunOptions options;
    options.input = "yes\n";
    options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1", "TWK_TEST_FAULT_SCOPE=" + fixture_.InstallDir(),
                           "TWK_TEST_STOP_AT=" + std::to_string(n)};
    const RunResult stopped = fixture_.RunUpdater({}, options);
    ASSERT_EQ(stopped.exitCode, 86) << "no stop left before the journal: " << stopped.error;
    interrupted = fixture_.RecordVersion() == "-1" && fs::exists(fixture_.InstallDir() + "/PPF.xml");
  }
  ASSERT_TRUE(interrupted);

  // Without the published patch the next run can only finish from what it has; then it checks
  // the version again and finds the installation current.
  fs::remove_all(fixture_.PublishDir() + "/patch_581582_600100");
  RunOptions options;
  options.input = "no\n";  // do not start the game
  options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1"};
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree()));
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  const std::string log = ReadFileBytes(fixture_.LogFile());
  const size_t resumed = log.rfind("Patch URL: ");
  ASSERT_NE(resumed, std::string::npos);
  EXPECT_NE(log.find("Downloading file: version.txt", resumed), std::string::npos) << "no second check";
}

TEST_F(UpdaterWorkflowTest, InterruptedPatchWithoutJournalIsRepairedFromTheBuild) {
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PublishPatch(OldGameTree(), NewGameTree(), "600100");
  fixture_.PublishBuild(NewGameTree(), "600100");
  fixture_.PlaceUpdater();
  fixture_.WriteRecord("-1");
  RunOptions options;
  options.input = "no\n";  // do not start the game
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  // The build brings every file of the new version; files only the old version had stay.
  Tree expected = NewGameTree();
  Tree installed = fixture_.InstalledGame();
  for (const auto& [path, bytes] : expected) EXPECT_EQ(installed[path], bytes) << path;
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
  const std::string history = ReadFileBytes(fixture_.InstallDir() + "/UpdateHistory.log");
  EXPECT_NE(history.find("build_600100"), std::string::npos);
}

TEST_F(UpdaterWorkflowTest, RecordsTheUpdaterCannotUseStopBeforeTheUpdate) {
  struct Case {
    const char* name;
    const char* record;  // written as the file's contents
  };
  const Case cases[] = {
      {"newer installer",
       "<?xml version=\"1.0\"?>\n<InstallationData>\n    <CurrentVersion>590000</CurrentVersion>\n"
       "    <PatcherVersion>3.5</PatcherVersion>\n</InstallationData>\n"},
      {"unreadable record", "<InstallationData><CurrentVersion>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UpdaterFixture fixture(dir.Path());
    fixture.Install(OldGameTree(), "590000");
    fixture.PublishPatch(OldGameTree(), NewGameTree(), "600100");
    fixture.PlaceUpdater();
    WriteFileBytes(fixture.InstallDir() + "/InstallationData.xml", c.record);
    const RunResult run = fixture.RunUpdater({});
    EXPECT_EQ(run.exitCode, -1) << run.error;
    EXPECT_TRUE(SameTree(fixture.InstalledGame(), OldGameTree()));
    EXPECT_FALSE(fs::exists(fixture.InstallDir() + "/tempPatch"));
  }
}

// A published description whose path or archive name climbs out of its folder is refused when it
// is loaded, before the download list is made: a file of the player's where the path leads stays
// as it is.
TEST(UpdaterWorkflowPathTest, DescriptionWithAClimbingPathIsRefused) {
  struct Case {
    const char* name;
    const char* entry;   // added to FileChanges
    const char* victim;  // relative to the folder that holds the installation
  };
  const Case cases[] = {
      {"deleted file", "<delete Path=\"..\\..\\victim.txt\"/>", "victim.txt"},
      // The download would copy the archive over the player's file, and a cancelled download
      // deletes what it was writing.
      {"archive name", "<new Path=\"data\\x.pak\" File=\"..\\..\\x.dat\"/>", "x.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UpdaterFixture fixture(dir.Path());
    fixture.Install(OldGameTree(), "590000");
    fixture.PublishPatch(OldGameTree(), NewGameTree(), "600100");
    fixture.PlaceUpdater();
    const std::string info = fixture.PublishDir() + "/patch_581582_600100/patchinfo.xml";
    std::string xml = ReadFileBytes(info);
    const size_t at = xml.find("<FileChanges>");
    ASSERT_NE(at, std::string::npos) << xml;
    xml.insert(at + 13, std::string("\n        ") + c.entry);
    WriteFileBytes(info, xml);
    WriteFileBytes(fixture.InstallBase() + "/" + c.victim, "keep me");
    WriteFileBytes(fixture.Root() + "/" + c.victim, "what the server offers");
    RunOptions options;
    options.input = "yes\n";
    const RunResult run = fixture.RunUpdater({}, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_EQ(ReadFileBytes(fixture.InstallBase() + "/" + c.victim), "keep me");
    EXPECT_TRUE(SameTree(GameOutsideWorkFolder(fixture), OldGameTree()));
    EXPECT_EQ(fixture.RecordVersion(), "590000");
  }
}

TEST_F(UpdaterWorkflowTest, WithoutAStoredLanguageTheDialogComesFirst) {
  PatchScenario();
  const RunResult cleared = fixture_.RunProgramHere(
      TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", "SOFTWARE\\Quillmark\\Tarnwick", "Language", ""});
  ASSERT_EQ(cleared.exitCode, 0) << cleared.error;
  RunOptions options;
  options.input = "cancel\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, -1) << run.error;
  EXPECT_NE(run.error.find("English"), std::string::npos) << run.error;
  ExpectUnchangedOldInstallation();
}

TEST_F(UpdaterWorkflowTest, SpecialModes) {
  fixture_.Install(OldGameTree(), "590000");
  fixture_.PlaceUpdater();

  // Forwarding without the library starts nothing.
  RunResult run = fixture_.RunUpdater({"-qmd_gl_remove", "-silent"});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(fixture_.GameStarts().empty());

  // With it, the game hears the request and the library goes.
  WriteFileBytes(fixture_.InstallDir() + "/vexil.dll", "lib");
  run = fixture_.RunProgramHere(fixture_.UpdaterCopy(), {"-qmd_gl_remove", "-silent", "-delete_vexil"});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  ASSERT_EQ(fixture_.GameStarts().size(), 1u);
  EXPECT_EQ(fixture_.GameStarts()[0], "[-qmd_gl_remove][-silent]");
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/vexil.dll"));

  // Remove settings answered No removes nothing.
  RunOptions answerNo;
  answerNo.input = "no\n";
  run = fixture_.RunUpdater({"-doRemoveSettings", "true"}, answerNo);
  EXPECT_EQ(run.exitCode, 1) << run.error;

  // Cleanup removes what the uninstall record lists, and only that.
  WriteFileBytes(fixture_.InstallDir() + "/Uninstall.xml",
                 "<?xml version=\"1.0\"?>\n<HaldenRavuPatch>\n    <FileChanges>\n        <new Path=\"" +
                     fixture_.InstallDir() + "/same.txt\"/>\n    </FileChanges>\n    <DirectoryChanges/>\n"
                     "    <RegistryChanges/>\n    <RegistryGroupChanges/>\n"
                     "    <RegistryHive>HKEY_CURRENT_USER</RegistryHive>\n"
                     "    <RegistryPath>SOFTWARE\\Quillmark\\Tarnwick</RegistryPath>\n</HaldenRavuPatch>\n");
  run = fixture_.RunUpdater({"-doUninstallCleanup", "true"});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/same.txt"));
  EXPECT_TRUE(fs::exists(fixture_.InstallDir() + "/docs/readme.txt"));
}

TEST_F(UpdaterWorkflowTest, CleanupWithoutARegisteredInstallationDeletesNothing) {
  fixture_.PlaceUpdater();
  WriteFileBytes(fixture_.Root() + "/MP/vexil.dll", "lib");
  const RunResult run = fixture_.RunProgramHere(fixture_.UpdaterCopy(), {"-ui", "console", "-doUninstallCleanup", "true"});
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(fs::exists(fixture_.Root() + "/MP/vexil.dll"));
}

// A working folder planted as a link to another folder: the update stops with a message naming
// the link, and nothing in the link's target is deleted or written.
TEST_F(UpdaterWorkflowTest, AWorkingFolderThatIsALinkIsRefused) {
  PatchScenario();
  const std::string target = fixture_.Root() + "/elsewhere";
  for (const char* name : {"patched/keep.txt", "patch_1.dat", "diff_a", "tmp_b", "patchinfo.xml"}) {
    fs::create_directories(fs::path(target + "/" + name).parent_path());
    WriteFileBytes(target + "/" + name, "theirs");
  }
  fs::create_directory_symlink(target, fixture_.InstallDir() + "/tempPatch");
  RunOptions options;
  options.input = "yes\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  const std::string link = fixture_.InstallDir() + "/tempPatch is a symbolic link";
  EXPECT_NE(run.error.find(link), std::string::npos) << run.error;
  for (const char* name : {"patched/keep.txt", "patch_1.dat", "diff_a", "tmp_b", "patchinfo.xml"}) {
    EXPECT_EQ(ReadFileOrEmpty(target + "/" + name), "theirs") << name;
  }
  EXPECT_EQ(fixture_.RecordVersion(), "590000");
  EXPECT_TRUE(fs::is_symlink(fixture_.InstallDir() + "/tempPatch"));
}

// A folder of the installation replaced by a link to a folder elsewhere (someone who can write to
// the installation planted it): the patch stops, and nothing there is deleted, written or rebuilt.
TEST_F(UpdaterWorkflowTest, ALinkInsideTheInstallationStopsThePatchAndTouchesNothingBehindIt) {
  PatchScenario();
  const std::string elsewhere = fixture_.Root() + "/elsewhere";
  fs::rename(fixture_.InstallDir() + "/data", elsewhere);
  fs::create_directory_symlink(elsewhere, fixture_.InstallDir() + "/data");
  const Tree before = ReadTree(elsewhere);
  RunOptions options;
  options.input = "yes\n";
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  // The message names the link, not the complete build that might have replaced the files behind
  // it (none is published here).
  EXPECT_NE(run.error.find("An error occurred"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find(fixture_.InstallDir() + "/data is a symbolic link"), std::string::npos) << run.error;
  EXPECT_EQ(run.error.find("complete build"), std::string::npos) << run.error;
  EXPECT_TRUE(SameTree(ReadTree(elsewhere), before));
  EXPECT_EQ(fixture_.RecordVersion(), "590000");
  EXPECT_TRUE(fs::is_symlink(fixture_.InstallDir() + "/data"));
}

// The elevated copy patches and asks whether to play; the game is then started by the player's own
// process, never by the copy with its rights. The stand-in elevation marks the copy.
TEST_F(UpdaterWorkflowTest, TheElevatedCopyHandsTheGameStartBackToThePlayersProcess) {
  PatchScenario();
  fixture_.PlaceUpdater(kTestProgram);
  const std::string elevate = fixture_.Root() + "/elevate.sh";
  WriteFileBytes(elevate, "#!/bin/sh\nprintf 'yes\\nyes\\n' | TWK_TEST_STANDARD_USER= TWK_TEST_STARTER=elevated \"$@\"\n");
  fs::permissions(elevate, fs::perms::owner_all);
  RunOptions options;
  options.input = "yes\n";
  options.environment = {"TWK_TEST_STANDARD_USER=1", "TWK_ELEVATION_COMMAND=" + elevate, "TWK_TEST_STARTER=player"};
  const RunResult run = fixture_.RunUpdater({"-sessionId", "s1"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  std::vector<std::string> starts;
  for (int i = 0; i < 50 && (starts = fixture_.GameStarts()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(starts[0].find("[+sessionId][s1]"), std::string::npos) << starts[0];
  std::string starter;
  for (int i = 0; i < 50 && (starter = ReadFileOrEmpty(fixture_.InstallDir() + "/starter.log")).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(starter, "player\n");
}

// "-sessionId" without its value, last on the line: the options the copy gets after it must
// still be read as the copy's own, or the copy would not know it is the elevated one.
TEST_F(UpdaterWorkflowTest, AnOptionWithoutValueAtTheEndKeepsTheElevatedCopysOptions) {
  PatchScenario();
  fixture_.PlaceUpdater(kTestProgram);
  const std::string elevate = fixture_.Root() + "/elevate.sh";
  WriteFileBytes(elevate, "#!/bin/sh\necho \"$@\" > \"" + fixture_.Root() +
                              "/elevated-args.txt\"\nprintf 'yes\\nno\\n' | TWK_TEST_STANDARD_USER= \"$@\"\n");
  fs::permissions(elevate, fs::perms::owner_all);
  RunOptions options;
  options.input = "yes\n";
  options.environment = {"TWK_TEST_STANDARD_USER=1", "TWK_ELEVATION_COMMAND=" + elevate};
  const RunResult run = fixture_.RunUpdater({"-sessionId"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree()));
  const std::string args = ReadFileBytes(fixture_.Root() + "/elevated-args.txt");
  EXPECT_NE(args.find("console -internallyElevated 1 -SID S-1-22-1-"), std::string::npos) << args;
}

TEST_F(UpdaterWorkflowTest, StandardUserPatchesThroughAnElevatedCopy) {
  PatchScenario();
  fixture_.PlaceUpdater(kTestProgram);
  const std::string elevate = fixture_.Root() + "/elevate.sh";
  // The stand-in runs the copy as an administrator would, and answers its questions itself (the
  // first copy has read its own input already): yes to the update, no to the game.
  WriteFileBytes(elevate, "#!/bin/sh\necho \"$@\" > \"" + fixture_.Root() +
                              "/elevated-args.txt\"\nprintf 'yes\\nno\\n' | TWK_TEST_STANDARD_USER= \"$@\"\n");
  fs::permissions(elevate, fs::perms::owner_all);
  RunOptions options;
  options.input = "yes\n";
  options.environment = {"TWK_TEST_STANDARD_USER=1", "TWK_ELEVATION_COMMAND=" + elevate};
  const RunResult run = fixture_.RunUpdater({}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  const std::string args = ReadFileBytes(fixture_.Root() + "/elevated-args.txt");
  EXPECT_NE(args.find("-internallyElevated 1 -SID S-1-22-1-"), std::string::npos) << args;
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree()));
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
}

}  // namespace
}  // namespace twk::test

namespace twk::test {
namespace {

// The elevated copy gets the player's options byte for byte, whatever they hold (quotes,
// backslashes, blanks, "=", line breaks), and so does the game the first process starts.
TEST_F(UpdaterWorkflowTest, TheElevatedCopyGetsEveryByteOfTheOptions) {
  PatchScenario();
  fixture_.PlaceUpdater(kTestProgram);
  const std::string elevate = fixture_.Root() + "/elevate.sh";
  WriteFileBytes(elevate, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + fixture_.Root() +
                              "/elevated-args.bin\"\nprintf 'yes\\nyes\\n' | TWK_TEST_STANDARD_USER= \"$@\"\n");
  fs::permissions(elevate, fs::perms::owner_all);
  const std::string host = "a b\" -SID \"x";
  const std::string session = "q\"\" \\\"back\\\\ k=v \"";
  const std::string centers = "two\nlines=\"\\";
  RunOptions options;
  options.input = "yes\n";
  options.environment = {"TWK_TEST_STANDARD_USER=1", "TWK_ELEVATION_COMMAND=" + elevate};
  const RunResult run = fixture_.RunUpdater({"-hostname", host, "-sessionId", session, "-dataCenters", centers}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  const std::string recorded = ReadFileBytes(fixture_.Root() + "/elevated-args.bin");
  std::vector<std::string> args;
  for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(recorded.substr(start, end - start));
  }
  auto valueOf = [&args](const std::string& option) {
    const auto found = std::find(args.begin(), args.end(), option);
    return found != args.end() && found + 1 != args.end() ? *(found + 1) : std::string("(none)");
  };
  EXPECT_EQ(valueOf("-hostname"), host);
  EXPECT_EQ(valueOf("-sessionId"), session);
  EXPECT_EQ(valueOf("-dataCenters"), centers);
  EXPECT_EQ(valueOf("-SID").rfind("S-1-22-1-", 0), 0u);
  EXPECT_EQ(std::count(args.begin(), args.end(), "-SID"), 1);
  // The copy read them as they were.
  EXPECT_NE(ReadFileBytes(fixture_.LogFile()).find("InternallyElevated=1 loggedIn=1 SessionId=" + session + " HostName=" + host),
            std::string::npos);
  std::vector<std::string> starts;
  for (int i = 0; i < 50 && (starts = fixture_.GameStarts()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(fixture_.GameStarts(), std::vector<std::string>({"[+sessionId][" + session + "][+dataCenters][two", "lines=\"\\][+webSiteHostName][" + host + "]"}));
}

}  // namespace
}  // namespace twk::test
