// Publishes a signed release history with the real twk-mkpatch release and checks it with the real
// twk-tool check-release, from the folder and over a loopback nginx, whole and with one piece
// missing or wrong at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/MinisignPeer.h"
#include "fakes/TempDir.h"
#include "fakes/WebServer.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::RunOptions;
using test::RunProgram;
using test::RunResult;
using test::WriteFileBytes;

// Three signed releases: 1 (a build only), 2 and 3 (each a build and a patch from the one before).
class CheckReleaseTest : public ::testing::Test {
 protected:
  // Builds the history step by step into one "out" folder, so each release joins the ones before
  // it and version.txt ends up naming 3. A fatal failure here keeps the test body from running, so
  // no test checks a half-made history.
  void SetUp() override {
    fs::create_directories(dir_.File("keys"));
    fs::create_directories(dir_.File("other"));
    fs::create_directories(dir_.File("tmp"));
    keys_ = test::MakeMinisignKeys(dir_.File("keys"));
    otherKeys_ = test::MakeMinisignKeys(dir_.File("other"));
    std::string big;
    for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
    for (int v = 1; v <= 3; ++v) {
      const std::string tree = dir_.File("v" + std::to_string(v));
      // The trees differ in three ways: the last character of a large file changes, common.pak
      // stays the same, and onlyN.pak is new while the previous one is gone. A patch therefore has
      // a change, an addition and a deletion to carry.
      WriteFileBytes(tree + "/bin/game.dll", big + std::to_string(v));
      WriteFileBytes(tree + "/data/common.pak", "common");
      WriteFileBytes(tree + "/data/only" + std::to_string(v) + ".pak", "only " + std::to_string(v));
      std::vector<std::string> args = {"release", "--new", tree, "--version", std::to_string(v), "--out",
                                       dir_.File("out"), "--sign", keys_.secretKeyFile};
      // Version 1 has nothing before it and gets a build only. For version 2 this adds "--old"
      // with the folder v1, which makes the patch from 1 to 2.
      if (v > 1) args.insert(args.end(), {"--old", dir_.File("v" + std::to_string(v - 1))});
      const RunResult made = RunProgram(TWK_MKPATCH_PATH, args);
      ASSERT_EQ(made.exitCode, 0) << made.error;
    }
  }

  // Runs check-release on a folder or a web address. keyFile may also be the key line itself, and
  // an empty one leaves the option out. The tool's temporary folder is pointed at "tmp" inside
  // dir_, so a test can look at what a run left there.
  RunResult Check(const std::string& where, const std::string& keyFile, std::vector<std::string> environment = {}) {
    std::vector<std::string> args = {"check-release", where};
    if (!keyFile.empty()) args.insert(args.end(), {"--public-key", keyFile});
    RunOptions options;
    options.environment = std::move(environment);
    options.environment.push_back("TMPDIR=" + dir_.File("tmp"));
    return RunProgram(TWK_TOOL_PATH, args, options);
  }

  TempDir dir_;
  test::MinisignKeys keys_;
  test::MinisignKeys otherKeys_;
};

TEST_F(CheckReleaseTest, ACompleteReleaseVerifiesFromTheFolderAndOverHttpAndHttps) {
  const RunResult local = Check(dir_.File("out"), keys_.publicKeyFile);
  EXPECT_EQ(local.exitCode, 0) << local.output << local.error;
  // The fragments leave out the text between them, such as the archive sizes, which the test does
  // not fix. The missing patch to version 1 is only a note, since that release was made without an
  // older tree, and the exit code stays 0.
  for (const char* line : {"ok: version.txt names 3, signed\n", "ok: build_3: 1 archive, ", "ok: patch_581582_3: 1 archive, ",
                           ", from 2\n", "ok: patch_581582_2: 1 archive, ", ", from 1\n",
                           "note: patch_581582_1 is not published: players before 1 are brought up by build_3\n",
                           "OK: the release 3 at "}) {
    EXPECT_NE(local.output.find(line), std::string::npos) << line << "\n" << local.output;
  }
  // Empty folders may stay behind; a file, or a folder that still holds something, fails the test.
  for (const auto& e : fs::recursive_directory_iterator(dir_.File("tmp"))) {
    EXPECT_TRUE(e.is_directory() && fs::is_empty(e.path())) << e.path() << ": the fetched files go again";
  }

  test::WebServer server(dir_.File("out"));
  // This run also covers an address with a trailing slash and a key given as its text instead of a
  // file.
  const RunResult http = Check(server.HttpUrl() + "/", keys_.publicKeyLine);
  EXPECT_EQ(http.exitCode, 0) << http.output << http.error;
  EXPECT_NE(http.output.find("ok: patch_581582_2: "), std::string::npos) << http.output;
  // The server's certificate verifies only with its own CA bundle. The next run leaves the bundle
  // out and must fail, which shows that the success here came from a real certificate check.
  const RunResult https = Check(server.HttpsUrl(), keys_.publicKeyFile, {"CURL_CA_BUNDLE=" + server.CaBundle()});
  EXPECT_EQ(https.exitCode, 0) << https.output << https.error;
  const RunResult untrusted = Check(server.HttpsUrl(), keys_.publicKeyFile);
  EXPECT_EQ(untrusted.exitCode, 1) << "a certificate that does not verify: " << untrusted.output;
}

// A server that is briefly unavailable is tried again, as a player's updater would, and each
// pause is shown as it begins rather than left as a silent wait.
TEST_F(CheckReleaseTest, RetriesAreShownAndTheReleaseStillVerifies) {
  test::WebServer server(dir_.File("out"));
  // The first two requests are answered with status 503 and the third goes through. That gives two
  // retry lines, announcing attempts 2 and 3, and an attempt 4 must not appear.
  test::FlakyProxy unavailableTwice(server.HttpPort(), 0, 2);
  const RunResult run = Check(unavailableTwice.Url(), keys_.publicKeyFile);
  EXPECT_EQ(run.exitCode, 0) << run.output << run.error;
  const std::string reason = "the server answered with an error (HTTP status 503";
  const size_t first = run.output.find("retry: version.txt: retrying in 1 s (attempt 2 of 6): " + reason);
  // The search starts one past the first match so that it cannot find the same line again. Only
  // the first pause is fixed at 1 s; the length of the second is left open.
  const size_t second = run.output.find("retry: version.txt: retrying in ", first + 1);
  ASSERT_NE(first, std::string::npos) << run.output;
  ASSERT_NE(second, std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(attempt 3 of 6): " + reason, second), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("attempt 4 of 6"), std::string::npos) << run.output;
  EXPECT_LT(second, run.output.find("ok: version.txt names 3, signed")) << run.output;
}

// Damages one thing at a time in a fresh copy of the release and checks it both from the folder
// and over HTTP. Each case lists the texts the output must contain and, where it matters, texts it
// must not contain.
TEST_F(CheckReleaseTest, EachMissingOrWrongPieceIsNamed) {
  struct Case {
    const char* what;
    std::function<void(const std::string& out)> damage;
    bool otherKey;
    std::vector<std::string> named;
    std::vector<std::string> notSaid = {};
  };
  const Case cases[] = {
      {"a missing build", [](const std::string& out) { fs::remove_all(out + "/build_3"); }, false,
       {"FAIL: build_3/patchinfo.xml: it could not be fetched"}},
      {"a tampered archive",
       [](const std::string& out) {
         std::string bytes = ReadFileBytes(out + "/patch_581582_2/patch_1.dat");
         // Flipping one bit in the middle leaves the archive's size unchanged, so only the
         // comparison of its contents can notice it.
         bytes[bytes.size() / 2] ^= 0x20;
         WriteFileBytes(out + "/patch_581582_2/patch_1.dat", bytes);
       },
       false, {"FAIL: patch_581582_2/patch_1.dat: ", "SHA-256"}},
      {"a missing archive", [](const std::string& out) { fs::remove(out + "/build_3/patch_1.dat"); }, false,
       {"FAIL: build_3/patch_1.dat: it could not be fetched"}},
      {"a signature of another key", [](const std::string&) {}, true,
       {"FAIL: version.txt: ", "1 problem found"}},
      {"an unsigned description", [](const std::string& out) { fs::remove(out + "/patch_581582_3/patchinfo.xml.minisig"); },
       false, {"FAIL: patch_581582_3/patchinfo.xml is not signed"}},
      {"a description served under another version",
       [](const std::string& out) {
         // The copied description still carries a valid signature, so checking signatures alone
         // would accept it. What gives it away is the version it states, 2, against the folder it
         // was served from, 3.
         fs::remove_all(out + "/patch_581582_3");
         fs::copy(out + "/patch_581582_2", out + "/patch_581582_3");
       },
       false, {"FAIL: patch_581582_3/patchinfo.xml: it states the patch 2, but it is published as the patch 3."}, {"ok: patch_581582_3"}},
      {"a version file without its signature", [](const std::string& out) { fs::remove(out + "/version.txt.minisig"); },
       false, {"FAIL: version.txt is not signed"}},
  };
  // The undamaged release is kept aside and copied back before each case, so the damage of one
  // case cannot show up in the next.
  const std::string pristine = dir_.File("pristine");
  fs::copy(dir_.File("out"), pristine, fs::copy_options::recursive);
  // One server serves all the cases: the folder is deleted and refilled at the same path while it
  // runs.
  test::WebServer server(dir_.File("out"));
  for (const Case& c : cases) {
    fs::remove_all(dir_.File("out"));
    fs::copy(pristine, dir_.File("out"), fs::copy_options::recursive);
    c.damage(dir_.File("out"));
    // The wrong-key case leaves the files as they are and checks them against a key that did not
    // sign them.
    const std::string key = c.otherKey ? otherKeys_.publicKeyFile : keys_.publicKeyFile;
    for (const std::string& where : {dir_.File("out"), server.HttpUrl()}) {
      const RunResult run = Check(where, key);
      EXPECT_EQ(run.exitCode, 1) << c.what << " at " << where << ":\n" << run.output << run.error;
      for (const std::string& text : c.named) {
        EXPECT_NE(run.output.find(text), std::string::npos) << c.what << " at " << where << ": " << text << "\n" << run.output;
      }
      // The search is case-sensitive: "ok:" lines for the intact pieces may still appear, but the
      // closing "OK:" for the whole release must not.
      EXPECT_EQ(run.output.find("OK:"), std::string::npos) << c.what;
      for (const std::string& text : c.notSaid) EXPECT_EQ(run.output.find(text), std::string::npos) << c.what << ": " << text;
    }
  }
}

// Exit code 2 means the check could not start, because of a missing argument, an unknown option,
// an unreadable key or a place that does not exist. That keeps it apart from 1, a release with
// problems. These messages go to the error stream, while the help text goes to the normal output
// with exit code 0.
TEST_F(CheckReleaseTest, CommandLinesThatCannotRun) {
  const RunResult none = RunProgram(TWK_TOOL_PATH, {"check-release"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.error.find("usage: twk-tool check-release URL [--public-key KEY]"), std::string::npos) << none.error;
  const RunResult option = RunProgram(TWK_TOOL_PATH, {"check-release", dir_.File("out"), "--frobnicate"});
  EXPECT_EQ(option.exitCode, 2);
  EXPECT_NE(option.error.find("unknown option --frobnicate"), std::string::npos) << option.error;
  const RunResult key = RunProgram(TWK_TOOL_PATH, {"check-release", dir_.File("out"), "--public-key", "not a key"});
  EXPECT_EQ(key.exitCode, 2);
  EXPECT_NE(key.error.find("is not a minisign public key"), std::string::npos) << key.error;
  const RunResult where = RunProgram(TWK_TOOL_PATH, {"check-release", dir_.File("nowhere")});
  EXPECT_EQ(where.exitCode, 2);
  EXPECT_NE(where.error.find("is neither a web address nor a folder"), std::string::npos) << where.error;
  const RunResult help = RunProgram(TWK_TOOL_PATH, {"check-release", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("Exit status: 0 when everything verifies; 1 when"), std::string::npos) << help.output;
  // Without a key the signatures go unchecked, and it says so.
  const RunResult unsigned_ = RunProgram(TWK_TOOL_PATH, {"check-release", dir_.File("out")});
  EXPECT_EQ(unsigned_.exitCode, 0) << unsigned_.output;
  EXPECT_NE(unsigned_.output.find("note: no public key: signatures are not checked"), std::string::npos) << unsigned_.output;
}

}  // namespace
}  // namespace twk
