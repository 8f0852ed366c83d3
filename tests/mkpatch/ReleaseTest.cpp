// PublishRelease: the order in which a release appears in the published folder, and what it
// refuses before that folder changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "base/Exception.h"
#include "download/ReleaseSignature.h"
#include "fakes/ErrorOf.h"
#include "fakes/ForwardingFileSystem.h"
#include "fakes/MinisignPeer.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "patch/PatchInfoFile.h"
#include "platform/Platform.h"
#include "twk-mkpatch/ProgressBar.h"
#include "twk-mkpatch/Publisher.h"

namespace twk::mkpatch {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Every file and folder below root with its bytes, the staging folders included.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  // A folder that does not exist gives an empty map, the same as an empty folder.
  if (!fs::exists(root)) return entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders get an entry of their own, so that even an empty one left behind makes two snapshots
    // differ.
    entries[fs::relative(e.path(), root).string()] = e.is_directory() ? "<folder>" : ReadFileBytes(e.path().string());
  }
  return entries;
}

// After every rename into the published folder, calls observe (the rename has happened).
class ObservedRenames final : public test::ForwardingFileSystem {
 public:
  // The folder goes through JoinPath and DirectoryOf so that it is spelled the way DirectoryOf
  // spells the parent of a destination; the two are compared as plain strings.
  ObservedRenames(FileSystem* target, std::string folder, std::function<void(const std::string&)> observe)
      : ForwardingFileSystem(target), folder_(DirectoryOf(JoinPath(folder, "x"))), observe_(std::move(observe)) {}
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    const bool renamed = ForwardingFileSystem::RenameReplacing(from, to);
    // A failed rename is not reported, nor is one whose destination lies deeper or elsewhere, such
    // as inside a staging folder.
    if (renamed && DirectoryOf(to) == folder_) observe_(FileNameOf(to));
    return renamed;
  }

 private:
  std::string folder_;
  std::function<void(const std::string&)> observe_;
};

struct ReleaseTrees {
  TempDir dir;
  ReleaseTrees() {
    WriteFileBytes(dir.File("v1/bin/game.dll"), std::string(20000, 'g'));
    WriteFileBytes(dir.File("v1/data/a.pak"), "a1");
    WriteFileBytes(dir.File("v1/data/b.pak"), "b1");
    WriteFileBytes(dir.File("v2/bin/game.dll"), std::string(20000, 'g') + "2");
    WriteFileBytes(dir.File("v2/data/a.pak"), "a2");
    WriteFileBytes(dir.File("v2/data/c.pak"), "c2");
  }
  // An empty old means there is no OLD tree, and the release then consists of the full build
  // alone; with one it holds a build and a patch. The version of OLD is left unset here, so it has
  // to come from the version.txt already published.
  PublishOptions Options(const std::string& old, const std::string& tree, const std::string& version) const {
    PublishOptions opts;
    opts.mode = PublishMode::Release;
    opts.oldRoot = old.empty() ? "" : dir.File(old);
    opts.newRoot = dir.File(tree);
    opts.version = version;
    opts.outDir = dir.File("out");
    opts.jobs = 2;
    return opts;
  }
};

// Publishes version 1, then version 2 while looking at the folder after each rename, as a player
// would who reads it at that moment. The expected lines fix the order: the build, the patch,
// version.txt and last its signature. If version.txt moved earlier, it would name a version whose
// folders are not there yet.
TEST(ReleaseTest, PlayersNeverSeeHalfARelease) {
  ReleaseTrees trees;
  fs::create_directories(trees.dir.File("keys"));
  const test::MinisignKeys keys = test::MakeMinisignKeys(trees.dir.File("keys"));
  const SigningPublicKey publicKey = *ParsePublicKey(keys.publicKeyLine);
  std::ostringstream silent;
  ProgressBar progress(silent, false);
  PublishOptions first = trees.Options("", "v1", "1");
  first.signingKeyFile = keys.secretKeyFile;
  // The first release is complete before the observer is in place, so seen holds only the renames
  // of the second.
  ASSERT_EQ(PublishRelease(first, progress).size(), 1u);

  // What a player reading the folder would find after each rename: the names in it, the version
  // version.txt names, and whether its signature beside it verifies.
  const std::string out = trees.dir.File("out");
  std::vector<std::string> seen;
  ObservedRenames observed(GetPlatform().files, out, [&](const std::string& renamed) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      // Staging folders may exist while a release is under way and are left out here; the loop at
      // the end of the test checks that they are gone.
      if (name.rfind(".twk-mkpatch-", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string line = renamed + ":";
    for (const std::string& name : names) line += " " + name;
    const std::string version = ReadFileBytes(out + "/version.txt");
    bool verifies = true;
    try {
      // A signature that does not fit is recorded and not treated as a failure, because one such
      // moment is expected, between the last two renames.
      VerifyReleaseSignature(publicKey, version, ReadFileBytes(out + "/version.txt.minisig"), "version.txt");
    } catch (const Exception&) {
      verifies = false;
    }
    // Drops the newline at the end of version.txt, so "2\n" is shown as 2.
    seen.push_back(line + " | version.txt " + version.substr(0, version.size() - 1) + (verifies ? " signed" : " mismatch"));
  });
  // PublishRelease takes no file system argument, so the observer has to reach it through the
  // platform. The observer took the real file system from the platform before this swap and still
  // forwards to that one.
  Platform platform = GetPlatform();
  platform.files = &observed;
  ScopedPlatform scoped(platform);
  PublishOptions second = trees.Options("v1", "v2", "2");
  second.signingKeyFile = keys.secretKeyFile;
  const std::vector<PublishSummary> summaries = PublishRelease(second, progress);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[1].baseVersion, "1") << "the patch starts from the version in version.txt";
  const std::string all = "build_1 build_2 patch_581582_2 version.txt version.txt.minisig";
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "build_2: build_1 build_2 version.txt version.txt.minisig | version.txt 1 signed",
                      "patch_581582_2: " + all + " | version.txt 1 signed",
                      // The one moment of a mismatch, which the updater refuses: only a player whose
                      // two reads both fall between two renames sees it.
                      "version.txt: " + all + " | version.txt 2 mismatch",
                      "version.txt.minisig: " + all + " | version.txt 2 signed",
                  }));
  // Each description states its place, and is signed; nothing of the staging folder is left.
  for (const char* folder : {"build_2", "patch_581582_2"}) {
    PatchInfoFile description;
    description.Load(test::DiskFiles(), JoinPath(out, std::string(folder) + "/patchinfo.xml"));
    EXPECT_EQ(description.Manifest().version, "2");
    // The first letter tells the two folders apart: build_2 must be described as a build,
    // patch_581582_2 as a patch.
    EXPECT_EQ(description.Manifest().kind, folder[0] == 'b' ? "build" : "patch");
    EXPECT_TRUE(test::MinisignVerifies(keys, out + "/" + folder + "/patchinfo.xml")) << folder;
  }
  for (const auto& e : fs::directory_iterator(out)) {
    EXPECT_NE(e.path().filename().string().rfind(".twk-mkpatch-", 0), 0u) << e.path();
  }
}

// Every case starts from a published version 1 and options that would release version 2, then
// spoils one thing. The call must fail with the expected reason and leave the published folder the
// same, byte for byte.
TEST(ReleaseTest, RefusalsLeaveThePublishedFolderAsItWas) {
  struct Case {
    const char* what;
    // Gets the trees as well as the options, since some cases change files on disk and others only
    // a setting.
    std::function<void(const ReleaseTrees&, PublishOptions&)> prepare;
    const char* message;
  };
  const Case cases[] = {
      {"an empty NEW tree",
       [](const ReleaseTrees& t, PublishOptions& o) {
         // A folder without files in it, so the tree exists and is not bare but still has nothing
         // to publish.
         fs::create_directories(t.dir.File("empty/bin"));
         o.newRoot = t.dir.File("empty");
       },
       "The NEW tree holds no files: "},
      {"a NEW tree of excluded files only",
       [](const ReleaseTrees&, PublishOptions& o) { o.excludes = {"*.pak", "bin"}; },
       "The NEW tree holds no files that are not excluded"},
      {"a patch that deletes most of OLD",
       [](const ReleaseTrees& t, PublishOptions& o) {
         // This tree has only a.pak, so of the three files in v1 both game.dll and b.pak would be
         // deleted: 2 of 3.
         WriteFileBytes(t.dir.File("small/data/a.pak"), "a2");
         o.newRoot = t.dir.File("small");
       },
       "The patch would delete 2 of the 3 files of OLD"},
      {"a version before the published one", [](const ReleaseTrees&, PublishOptions& o) { o.version = "0"; },
       "The version 0 sorts before 1"},
      {"the published version again", [](const ReleaseTrees&, PublishOptions& o) { o.version = "1"; },
       "Version 1 is published already"},
      {"an unknown OLD version",
       [](const ReleaseTrees& t, PublishOptions&) { fs::remove(t.dir.File("out/version.txt")); },
       "No version of OLD is known"},
      {"a secret key that cannot be read",
       [](const ReleaseTrees& t, PublishOptions& o) { o.signingKeyFile = t.dir.File("no.key"); },
       "Cannot read the secret key "},
      {"a folder of the version already there",
       [](const ReleaseTrees& t, PublishOptions&) { WriteFileBytes(t.dir.File("out/patch_581582_2/keep"), "k"); },
       "already holds version 2"},
  };
  for (const Case& c : cases) {
    ReleaseTrees trees;
    std::ostringstream silent;
    ProgressBar progress(silent, false);
    PublishRelease(trees.Options("", "v1", "1"), progress);
    PublishOptions opts = trees.Options("v1", "v2", "2");
    c.prepare(trees, opts);
    // Taken after prepare, because two of the cases change the published folder themselves: one
    // removes version.txt, the other puts a file where the patch folder would go.
    const std::map<std::string, std::string> before = Snapshot(trees.dir.File("out"));
    const std::string error = test::ErrorOf([&] { PublishRelease(opts, progress); });
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    // The snapshot includes staging folders, so a refusal that leaves one behind fails here too.
    EXPECT_EQ(Snapshot(trees.dir.File("out")), before) << c.what;
  }
}

// A rename that fails before version.txt moves takes back the folders already placed; one that
// fails after it leaves the new release in place and says how to finish it.
TEST(ReleaseTest, AFailedRenameLeavesNoHalfRelease) {
  class FailingRename final : public test::ForwardingFileSystem {
   public:
    FailingRename(FileSystem* target, std::string name) : ForwardingFileSystem(target), name_(std::move(name)) {}
    bool RenameReplacing(const std::string& from, const std::string& to) override {
      // Fails without touching anything, and only for a destination directly in the published
      // folder, which the trees call "out". A rename to the same name elsewhere goes through.
      if (FileNameOf(to) == name_ && FileNameOf(DirectoryOf(to)) == "out") return false;
      return ForwardingFileSystem::RenameReplacing(from, to);
    }

   private:
    std::string name_;
  };
  // In the order of the renames: at the first name only build_2 is in place and has to be taken
  // back, at the second both folders are, and at the third version.txt has already moved.
  for (const char* failing : {"patch_581582_2", "version.txt", "version.txt.minisig"}) {
    ReleaseTrees trees;
    fs::create_directories(trees.dir.File("keys"));
    const test::MinisignKeys keys = test::MakeMinisignKeys(trees.dir.File("keys"));
    std::ostringstream silent;
    ProgressBar progress(silent, false);
    PublishOptions first = trees.Options("", "v1", "1");
    first.signingKeyFile = keys.secretKeyFile;
    PublishRelease(first, progress);
    // The state with version 1 complete and signed, to which the first two failures must return.
    const std::map<std::string, std::string> before = Snapshot(trees.dir.File("out"));
    FailingRename faults(GetPlatform().files, failing);
    Platform platform = GetPlatform();
    platform.files = &faults;
    ScopedPlatform scoped(platform);
    PublishOptions second = trees.Options("v1", "v2", "2");
    second.signingKeyFile = keys.secretKeyFile;
    const std::string error = test::ErrorOf([&] { PublishRelease(second, progress); });
    // By now version.txt names 2 to anyone who reads it, so taking build_2 away would leave
    // players with a version that has no files.
    if (std::string(failing) == "version.txt.minisig") {
      EXPECT_NE(error.find("version.txt names 2 without its signature: publish again with --force."), std::string::npos)
          << error;
      EXPECT_EQ(ReadFileBytes(trees.dir.File("out/version.txt")), "2\n");
      EXPECT_TRUE(fs::exists(trees.dir.File("out/build_2")));
    } else {
      EXPECT_NE(error.find("Cannot "), std::string::npos) << failing << ": " << error;
      EXPECT_EQ(Snapshot(trees.dir.File("out")), before) << failing;
    }
  }
}

// Here v1 holds four files and the new tree only a.pak. Three files are therefore missing from it,
// but game.pdb is excluded, which leaves two deletions.
TEST(ReleaseTest, DeletionsWhenAllowedAndExcludedFilesLeftAlone) {
  ReleaseTrees trees;
  std::ostringstream silent;
  ProgressBar progress(silent, false);
  WriteFileBytes(trees.dir.File("v1/bin/game.pdb"), "symbols 1");
  WriteFileBytes(trees.dir.File("v2/bin/game.pdb"), "symbols 2");
  WriteFileBytes(trees.dir.File("v2/logs/run.log"), "log");
  // Published without excludes, so game.pdb is part of version 1 and its exclusion begins only
  // with version 2.
  PublishRelease(trees.Options("", "v1", "1"), progress);
  WriteFileBytes(trees.dir.File("small/data/a.pak"), "a2");
  PublishOptions opts = trees.Options("v1", "small", "2");
  // Without this the release would be refused, as the same small tree is in the test of refusals.
  opts.allowDeletions = true;
  // The pattern is in capitals while the file is game.pdb, so this also relies on matching in
  // either case.
  opts.excludes = {"*.PDB", "logs"};
  const std::vector<PublishSummary> summaries = PublishRelease(opts, progress);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[1].deletedFiles, 2) << "game.dll and b.pak; the excluded game.pdb stays untouched";
  PatchInfoFile build;
  build.Load(test::DiskFiles(), trees.dir.File("out/build_2/patchinfo.xml"));
  EXPECT_EQ(build.Manifest().files.size(), 1u) << "only data\\a.pak; the symbols and the logs are excluded";
  EXPECT_EQ(ReadFileBytes(trees.dir.File("out/version.txt")), "2\n");
  // Neither release was given a signing key, so no signature may appear beside version.txt.
  EXPECT_FALSE(fs::exists(trees.dir.File("out/version.txt.minisig")));
}

}  // namespace
}  // namespace twk::mkpatch
