// The updater against a real web server: releases published by twk-mkpatch into a folder that nginx
// serves on loopback, nothing beside the updater itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "e2e/support/E2e.h"
#include "fakes/MinisignPeer.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"

namespace twk::test {
namespace {

namespace fs = std::filesystem;

// Stands in for the default updater in the signed tests, which hand it their own public key
// through TWK_TEST_PUBLIC_KEY; the unsigned tests call PlaceUpdater() without it.
const char* const kTestProgram = TWK_PROGRAM_twk_updater_under_test;

class NetworkUpdateTest : public ::testing::Test {
 protected:
  // The initializers read dir_, which works because dir_ is declared first. The served folder is
  // created before the server that is pointed at it, and the second argument is 192 * 1024 =
  // 196608, the bytes per second that /slow/ addresses are held to.
  NetworkUpdateTest() : fixture_(dir_.Path()), www_(dir_.File("www")) {
    fs::create_directories(www_);
    server_ = std::make_unique<WebServer>(www_, 192 * 1024);
  }

  // twk-mkpatch into the served folder, emptied first; signed with keys when given.
  void Publish(const std::vector<std::string>& command, const MinisignKeys* keys = nullptr) {
    // Only the entries go, not the folder itself, because the server started in the constructor
    // keeps serving this same path. Nothing of an earlier release can then satisfy a later case.
    for (const auto& entry : fs::directory_iterator(www_)) fs::remove_all(entry.path());
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--out", www_, "--force"});
    if (keys != nullptr) args.insert(args.end(), {"--sign", keys->secretKeyFile});
    const RunResult r = RunProgram(TWK_MKPATCH_PATH, args);
    // A failed ASSERT leaves only this helper; the calling test runs on, so its own checks will
    // fail as well. The program's output is added here because that is where the cause shows.
    ASSERT_EQ(r.exitCode, 0) << r.error << r.output;
  }
  // The trees are written beside the served folder, not in it, so the updater can reach only what
  // twk-mkpatch made of them. The result lands in patch_581582_600100, the name that later checks
  // and SignedReleaseTest::Patch() rely on.
  void PublishPatch(const MinisignKeys* keys = nullptr, const Tree& newTree = NewGameTree()) {
    WriteTree(dir_.File("trees/old"), UpdaterFixture::WithGame(OldGameTree()));
    WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(newTree));
    Publish({"patch", "--old", dir_.File("trees/old"), "--new", dir_.File("trees/new"), "--version", "600100"}, keys);
  }
  void PublishBuild() {
    WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(NewGameTree()));
    Publish({"build", "--new", dir_.File("trees/new"), "--version", "600100"});
  }

  // The defaults match Install(OldGameTree(), "590000"), so a test that installed something else
  // must pass its own version and tree. Besides the game and its record, it checks that no working
  // folder, PPF.xml or history was left behind.
  void ExpectUnchanged(const std::string& version = "590000", const Tree& tree = OldGameTree()) {
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), tree));
    EXPECT_EQ(fixture_.RecordVersion(), version);
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/UpdateHistory.log"));
  }
  // Reads the file anew on each call. The log carries on from one run to the next, so a test with
  // two runs has to cut off the earlier part itself.
  std::string Log() const { return ReadFileBytes(fixture_.LogFile()); }

  // The order of these members matters: the others are built from dir_, and as members are
  // destroyed in reverse, the server goes before the folder it serves.
  TempDir dir_;
  UpdaterFixture fixture_;
  std::string www_;
  std::unique_ptr<WebServer> server_;
};

TEST_F(NetworkUpdateTest, PatchOverHttpAndBuildOverHttps) {
  struct Case {
    const char* name;
    bool https;
    bool build;  // an interrupted installation without a journal, repaired from the build
    bool slow;   // served at 192 KiB/s with a file that takes seconds, so that progress shows
  };
  const Case cases[] = {{"patch over http", false, false, true}, {"build over https", true, true, false}};
  Tree bigger = NewGameTree();
  // Pseudo-random bytes hardly compress, so the archive stays near 600000 bytes; at 196608 bytes a
  // second that takes about three seconds, long enough for progress to be printed.
  bigger["movies/intro.bik"] = PseudoRandomBytes(600 * 1000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left version 600100 installed, so each case starts again from an empty Games
    // folder and a fresh temp folder.
    fs::remove_all(fixture_.Root() + "/Games");
    fixture_.ResetTempFolder();
    fixture_.Install(OldGameTree(), "590000");
    const Tree expected = c.slow ? bigger : NewGameTree();
    c.build ? PublishBuild() : PublishPatch(nullptr, expected);
    fixture_.PlaceUpdater();
    // Has to come after Install, which recorded 590000. With this record the updater repairs
    // without asking first, which is why the build case supplies one answer fewer.
    if (c.build) fixture_.WriteRecord("-1");
    RunOptions options;
    options.input = c.build ? "no\n" : "yes\nno\n";  // (the update,) then not the game
    // Makes the updater accept the certificate of the test server; the next test leaves this out
    // and expects the connection to be refused.
    if (c.https) options.environment = {"CURL_CA_BUNDLE=" + server_->CaBundle()};
    // Ends in a slash because the checks below append names to it directly, such as version.txt or
    // build_600100.
    const std::string base = (c.https ? server_->HttpsUrl() : server_->HttpUrl()) + (c.slow ? "/slow/" : "/");
    const RunResult run = fixture_.RunUpdater({"-updateUrl", base}, options);
    // The exit code is 1 even after a successful update, because the game was declined at the end.
    // Success therefore has to be read from the files, the record and the history.
    EXPECT_EQ(run.exitCode, 1) << run.error;
    Tree installed = fixture_.InstalledGame();
    // A missing file fails too: operator[] yields an empty string for it, which differs from the
    // expected bytes. That is also why installed is not const.
    for (const auto& [path, bytes] : expected) EXPECT_EQ(installed[path], bytes) << path;
    EXPECT_EQ(fixture_.RecordVersion(), "600100");
    EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/tempPatch"));
    const std::string history = ReadFileBytes(fixture_.InstallDir() + "/UpdateHistory.log");
    EXPECT_NE(history.find(base + (c.build ? "build_600100" : "patch_581582_600100")), std::string::npos) << history;
    if (c.slow) {
      // The download's progress in the console: the archive, megabytes done and in all, speed and
      // time left.
      EXPECT_TRUE(std::regex_search(run.error, std::regex(R"(Downloading patch_1\.dat: \d+\.\d of \d+\.\d MB at \d+\.\d MB/s, \d+:\d\d left)")))
          << run.error;
    }
    const std::string log = Log();
    EXPECT_NE(log.find("Downloading file: " + base + "version.txt"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: Releases are not verified"), std::string::npos) << log;
  }
}

// The release is good and only CURL_CA_BUNDLE is absent, so the refusal can come from nothing but
// the certificate. The console says just that the file was not found; the reason is in the log.
TEST_F(NetworkUpdateTest, HttpsWithoutTheTestAuthorityChangesNothing) {
  fixture_.Install(OldGameTree(), "590000");
  PublishPatch();
  fixture_.PlaceUpdater();
  RunOptions options;
  options.input = "no\n";  // not the old version either
  const RunResult run = fixture_.RunUpdater({"-updateUrl", server_->HttpsUrl() + "/"}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("File not found."), std::string::npos) << run.error;
  ExpectUnchanged();
  EXPECT_NE(Log().find("certificate"), std::string::npos) << Log();
}

// What a release looks like after it was published and signed, and whether the updater takes it.
struct SignedCase {
  const char* name;
  // Runs after the release was published and signed, and changes the served files in place.
  std::function<void()> spoil;
  bool applied;
  const char* logged;  // part of the log when refused
};

class SignedReleaseTest : public NetworkUpdateTest {
 protected:
  // The base class is constructed first, so dir_ exists by now. The keys are put beside the served
  // folder, where Publish does not delete them and the server does not offer them.
  SignedReleaseTest() : keys_(MakeMinisignKeys(dir_.Path())) {}
  std::string Patch() const { return www_ + "/patch_581582_600100"; }
  MinisignKeys keys_;
};

TEST_F(SignedReleaseTest, OnlyWhatThePublisherSignedIsInstalled) {
  TempDir otherKeys;
  const MinisignKeys stranger = MakeMinisignKeys(otherKeys.Path());
  const std::vector<SignedCase> cases = {
      {"signed by twk-mkpatch", [] {}, true, ""},
      {"version.txt signed by minisign itself", [this] { MinisignSign(keys_, www_ + "/version.txt"); }, true, ""},
      {"version.txt without signature", [this] { fs::remove(www_ + "/version.txt.minisig"); }, false,
       "version.txt is not signed"},
      {"description without signature", [this] { fs::remove(Patch() + "/patchinfo.xml.minisig"); }, false,
       "the description of the patch 600100 is not signed"},
      {"tampered description",
       [this] {
         std::string xml = ReadFileBytes(Patch() + "/patchinfo.xml");
         // Puts an XML comment before the last tag: "<a></a>" becomes "<a><!-- --></a>". The
         // description still parses and means the same, so only its signature can give the change
         // away.
         xml.insert(xml.rfind('<'), "<!-- -->");
         WriteFileBytes(Patch() + "/patchinfo.xml", xml);
       },
       false, "The signature of the description of the patch 600100 does not match its contents."},
      {"tampered archive",
       [this] {
         std::string archive = ReadFileBytes(Patch() + "/patch_1.dat");
         // Flips one bit and keeps the length, so a comparison of sizes would not notice; the
         // SHA-256 in the still correctly signed description does.
         archive[archive.size() / 2] ^= 0x20;
         WriteFileBytes(Patch() + "/patch_1.dat", archive);
       },
       false, "The downloaded file patch_1.dat is not the one its description states: its SHA-256 is"},
      {"version.txt signed with another key", [&] { MinisignSign(stranger, www_ + "/version.txt"); }, false,
       "The signature of version.txt was made with another key."},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fixture_.Root() + "/Games");
    fixture_.ResetTempFolder();
    fixture_.Install(OldGameTree(), "590000");
    // Published anew for each case, since the previous one may have spoiled the files; spoil must
    // follow, or publishing would undo it.
    PublishPatch(&keys_);
    c.spoil();
    fixture_.PlaceUpdater(kTestProgram);
    RunOptions options;
    options.input = "yes\nno\n";  // the update; then not the game, or not the old version
    options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1", "TWK_TEST_PUBLIC_KEY=" + keys_.publicKeyLine};
    const RunResult run = fixture_.RunUpdater({"-updateUrl", server_->HttpUrl()}, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    const std::string log = Log();
    if (c.applied) {
      EXPECT_TRUE(SameTree(fixture_.InstalledGame(), NewGameTree()));
      EXPECT_EQ(fixture_.RecordVersion(), "600100");
      EXPECT_NE(log.find("Signature of version.txt verified, signed 20"), std::string::npos) << log;
      EXPECT_EQ(log.find("Releases are not verified"), std::string::npos) << log;
    } else {
      EXPECT_NE(run.error.find("could not be verified"), std::string::npos) << run.error;
      // The console message is the same for all refusals, so the log has to show that the intended
      // check refused and not some other one.
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_TRUE(SameTree(fixture_.InstalledGame(), OldGameTree()));
      EXPECT_EQ(fixture_.RecordVersion(), "590000");
      EXPECT_FALSE(fs::exists(fixture_.InstallDir() + "/PPF.xml"));
    }
  }
}

TEST_F(SignedReleaseTest, AnArchiveCompleteFromAnInterruptedRunIsNotFetchedAgain) {
  Tree newTree = NewGameTree();
  newTree["movies/intro.bik"] = PseudoRandomBytes(150 * 1000, 11);
  // Another seed than for the intro, so the two files share no content. Together they hold 300000
  // bytes that hardly compress, which cannot fit into one archive of 100K.
  newTree["movies/outro.bik"] = PseudoRandomBytes(150 * 1000, 12);
  fixture_.Install(OldGameTree(), "590000");
  WriteTree(dir_.File("trees/old"), UpdaterFixture::WithGame(OldGameTree()));
  WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(newTree));
  Publish({"patch", "--old", dir_.File("trees/old"), "--new", dir_.File("trees/new"), "--version", "600100",
           "--archive-size", "100K"},
          &keys_);
  // The rest of the test depends on a second archive; without one the rename below would throw.
  ASSERT_TRUE(fs::exists(Patch() + "/patch_2.dat"));
  fixture_.PlaceUpdater(kTestProgram);
  RunOptions options;
  options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1", "TWK_TEST_PUBLIC_KEY=" + keys_.publicKeyLine};

  // The first run gets the first archive, then the server loses the second: it stops there.
  fs::rename(Patch() + "/patch_2.dat", dir_.File("patch_2.dat"));
  options.input = "yes\nno\n";  // the update; not the old version
  RunResult run = fixture_.RunUpdater({"-updateUrl", server_->HttpUrl()}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  ASSERT_TRUE(fs::exists(fixture_.InstallDir() + "/tempPatch/patch_1.dat")) << run.error;
  EXPECT_EQ(fixture_.RecordVersion(), "590000");

  // Once it is back, the next run takes the first archive from the working folder: the server no
  // longer has that one.
  fs::rename(dir_.File("patch_2.dat"), Patch() + "/patch_2.dat");
  fs::remove(Patch() + "/patch_1.dat");
  // The message must come from the second run, so only what the log gains after this point is
  // searched.
  const size_t before = Log().size();
  options.input = "yes\nno\n";  // the update; not the game
  run = fixture_.RunUpdater({"-updateUrl", server_->HttpUrl()}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_TRUE(SameTree(fixture_.InstalledGame(), newTree));
  EXPECT_EQ(fixture_.RecordVersion(), "600100");
  const std::string second = Log().substr(before);
  EXPECT_NE(second.find("patch_1.dat from an earlier run: its size and SHA-256 match."), std::string::npos) << second;
}

TEST_F(SignedReleaseTest, AnOldSignedVersionFileIsRefused) {
  // A genuine, signed version.txt of an older release (a replayed answer, a stale mirror).
  fixture_.Install(NewGameTree(), "600100");
  // Signed with the right key, so the signature holds and only the comparison of 590000 with the
  // installed 600100 can refuse it. No patch or build is needed beside it.
  WriteFileBytes(www_ + "/version.txt", "590000\n");
  MinisignSign(keys_, www_ + "/version.txt");
  fixture_.PlaceUpdater(kTestProgram);
  RunOptions options;
  options.input = "no\n";
  options.environment = {"TWK_TEST_QUICK_VERSION_CHECK=1", "TWK_TEST_PUBLIC_KEY=" + keys_.publicKeyLine};
  const RunResult run = fixture_.RunUpdater({"-updateUrl", server_->HttpUrl()}, options);
  EXPECT_EQ(run.exitCode, 1) << run.error;
  EXPECT_NE(run.error.find("The published version 590000 is older than the version 600100 this installation has already accepted"), std::string::npos)
      << run.error;
  ExpectUnchanged("600100", NewGameTree());
  EXPECT_TRUE(fixture_.GameStarts().empty());
}

// A repair fetches only the entries it needs: one missing small file of a build whose archive
// holds 4 MB costs about that file and the description, over HTTP (counted at nginx) and from a
// folder; the installation then holds exactly the build.
TEST_F(NetworkUpdateTest, RepairingOneSmallFileFetchesAboutThatFile) {
  Tree tree = NewGameTree();
  // 4 << 20 is 4194304 bytes that hardly compress, four times the limit of 1 << 20 checked below,
  // so fetching the whole archive could not pass.
  tree["movies/intro.bik"] = PseudoRandomBytes(4 << 20, 11);
  WriteTree(dir_.File("trees/new"), UpdaterFixture::WithGame(tree));
  for (const bool web : {true, false}) {
    SCOPED_TRACE(web ? "over http" : "from a folder");
    fs::remove_all(fixture_.Root() + "/Games");
    fixture_.ResetTempFolder();
    fixture_.Install(tree, "600100");
    Publish({"build", "--new", dir_.File("trees/new"), "--version", "600100"});
    // Written after Publish, which empties the folder first.
    WriteFileBytes(www_ + "/version.txt", "600100\n");
    fixture_.PlaceUpdater();
    std::vector<std::string> arguments;
    if (web) {
      arguments = {"-updateUrl", server_->HttpUrl()};
    } else {
      // Without -updateUrl the updater takes its releases from this folder, so it gets the same
      // files the server offers.
      fs::copy(www_, fixture_.PublishDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // The first start verifies every file and keeps what it found.
    RunOptions options;
    options.input = "no\n";
    ASSERT_EQ(fixture_.RunUpdater(arguments, options).exitCode, 1);
    // Deleted only after the first start, so that what that run kept still lists the file as
    // present.
    fs::remove(fixture_.InstallDir() + "/docs/readme.txt");
    // The server counts from its start, including the first run, so the cost of the repair is the
    // difference.
    const int64_t before = server_->BodyBytesSent();
    options.input = "yes\nno\n";
    const RunResult run = fixture_.RunUpdater(arguments, options);
    EXPECT_EQ(run.exitCode, 1) << run.error;
    EXPECT_NE(run.error.find("The installation has been repaired."), std::string::npos) << run.error;
    EXPECT_TRUE(SameTree(fixture_.InstalledGame(), tree));
    EXPECT_NE(Log().find("Fetched docs/readme.txt alone"), std::string::npos) << Log();
    if (web) {
      const int64_t fetched = server_->BodyBytesSent() - before;
      EXPECT_LT(fetched, 1 << 20) << "bytes fetched for one small file";
      std::cout << "Repairing one small file fetched " << fetched << " bytes\n";
    }
  }
}

}  // namespace
}  // namespace twk::test
