// Runs the real twk-mkpatch on small trees made here and reads what it wrote twice: with the
// updater's own patch applier (applied to a copy of OLD or an empty folder, the result must equal
// NEW) and with the peers (xz and xdelta3 decode every entry).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>

#include "base/Exception.h"
#include "data/InstallationData.h"
#include "download/HttpDownloader.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "patch/ManifestFile.h"
#include "patch/PatchApplier.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/PatchTransaction.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Holds what one run left behind. The code stays -1 unless the process ended by exiting, so a
// crash cannot pass for one of the exit codes 0, 1 or 2 the tests expect.
struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Wraps text for the shell in single quotes, inside which nothing is expanded. A quote within the
// text closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The
// tests need this for paths and for arguments with backslashes, such as Software\T.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the program through the shell and collects its output by way of two files in the scratch
// folder. Every call overwrites these files, so only the returned copy of an earlier run's output
// lasts. As standard error goes to a file and not to a terminal, progress comes as plain lines the
// tests can search.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& scratch) {
  std::string command = Quote(program);
  for (const std::string& a : args) command += " " + Quote(a);
  // Standard input is empty, so a program that asked a question would read end of file instead of
  // hanging the test.
  command += " >" + Quote(scratch.File("stdout")) + " 2>" + Quote(scratch.File("stderr")) + " </dev/null";
  RunResult result;
  int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code. If the shell was ended by a signal or
  // could not be started, WIFEXITED is false and the code is -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFileBytes(scratch.File("stdout"));
  result.err = ReadFileBytes(scratch.File("stderr"));
  return result;
}

RunResult Mkpatch(const std::vector<std::string>& args, const TempDir& scratch) {
  return RunProgram(TWK_MKPATCH_PATH, args, scratch);
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes in every run.
// Random bytes hardly compress, and two seeds share no long runs, which is what keeps a delta
// between them from being small.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A file of text-like lines, so that a few edits leave a small delta.
std::string Lines(int count, unsigned seed) {
  // The same count and seed give the same text, which MakeTrees uses to write same.pak identically
  // into both trees.
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + " value " + std::to_string(random()) + "\n";
  return text;
}

// Every file (with its bytes) and every folder below root, keyed by relative path.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Folders are entered too, under a fixed marker, so a missing or surplus empty folder shows up
  // when two snapshots are compared. Times and permissions play no part. The root has to exist,
  // since the iterator throws otherwise.
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(e.path(), root).string();
    entries[relative] = e.is_directory() ? std::string("<folder>") : ReadFileBytes(e.path().string());
  }
  return entries;
}

// Builds an OLD and a NEW tree that cover each kind of change. The tests rely on the exact counts:
// 1 delta (game.dll), 1 file changed whole (noise.bin), 3 added files, 3 deleted files, 2 deleted
// folders, 4 new folders and 7 files in NEW. Adding or removing a file here means changing those
// numbers in the tests.
void MakeTrees(const TempDir& dir) {
  std::string big = Lines(40000, 1);
  std::string bigChanged = big;
  // Six characters replace five, so everything after offset 1000 moves by one byte. The delta
  // stays small only if it finds the moved text, not if it merely compares equal offsets.
  bigChanged.replace(1000, 5, "EDITED");
  bigChanged += "appended line\n";
  WriteFileBytes(dir.File("old/bin/game.dll"), big);
  WriteFileBytes(dir.File("new/bin/game.dll"), bigChanged);
  // Unrelated content: the delta is not smaller than the file, so it ships whole.
  WriteFileBytes(dir.File("old/data/noise.bin"), RandomBytes(3000, 2));
  // The size equals that of the old file, so only the contents tell the two apart.
  WriteFileBytes(dir.File("new/data/noise.bin"), RandomBytes(3000, 3));
  WriteFileBytes(dir.File("old/data/same.pak"), Lines(2000, 4));
  WriteFileBytes(dir.File("new/data/same.pak"), Lines(2000, 4));
  WriteFileBytes(dir.File("old/data/old.pak"), "old");
  // Neither obsolete nor obsolete/inner exists in NEW, so this one file accounts for both deleted
  // folders.
  WriteFileBytes(dir.File("old/obsolete/inner/x.txt"), "x");
  // The same path is a file in OLD and a folder in NEW. The applier has to remove the file before
  // it can create the folder, so this pair tests the order of its steps.
  WriteFileBytes(dir.File("old/turns_folder"), "was a file");
  WriteFileBytes(dir.File("new/turns_folder/inside.txt"), "now a folder");
  // Two levels are new here, so maps2 and maps2/deep count as two new folders.
  WriteFileBytes(dir.File("new/maps2/deep/level.map"), Lines(3000, 5));
  // A file of no bytes still has to travel as an archive entry and be created.
  WriteFileBytes(dir.File("new/empty.txt"), "");
  WriteFileBytes(dir.File("old/readme.txt"), "same");
  WriteFileBytes(dir.File("new/readme.txt"), "same");
  // An empty folder has no file that would bring it along, so it reaches the installation only
  // through the description's list of new folders.
  fs::create_directories(dir.File("new/saves"));
}

// Applies a published folder with the updater's patch applier, the way an update does: the
// archives are copied into the installation's working folder while the first phase builds the
// new files, then the second phase changes the installation.
void ApplyPublished(const std::string& published, const std::string& nativeInstall) {
  // The installation is named twice: with backslashes for the updater's classes and with slashes
  // for std::filesystem. Both strings mean the same folder, and they must not be mixed up.
  std::string install = nativeInstall;
  std::replace(install.begin(), install.end(), '/', '\\');
  const std::string patchDir = JoinPath(install, "tempPatch");
  const std::string stagingDir = JoinPath(patchDir, "patched");
  // Makes the working folder and the staging folder below it, where the applier's paths point. The
  // description has to be copied in before it is loaded from there.
  fs::create_directories(nativeInstall + "/tempPatch/patched");
  fs::copy_file(published + "/patchinfo.xml", nativeInstall + "/tempPatch/patchinfo.xml");
  PatchInfoFile description;
  description.Load(test::DiskFiles(), JoinPath(patchDir, "patchinfo.xml"));
  std::vector<DownloadJob> jobs;
  for (const auto& e : fs::directory_iterator(published)) {
    if (e.path().extension() == ".dat") {
      jobs.push_back({"file://" + e.path().string(), JoinPath(patchDir, e.path().filename().string())});
    }
  }
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
  // A folder without archives gives no jobs, and then the downloader is never started.
  if (!jobs.empty()) downloader.Start(jobs);
  PatchProgressFile journal(test::DiskFiles());
  journal.SetFolder(install);
  PatchApplier applier(test::DiskFiles(), nullptr);
  // The applier is handed the addresses of the journal and the downloader. Both are declared
  // before it and so are destroyed after it; keep that order.
  applier.Init(description, &journal, install, stagingDir, patchDir, nullptr, &downloader);
  // The first phase must finish before the transaction begins, because Commit below is given the
  // applier with its prepared files.
  applier.PreparePatch();
  InstallationData record;
  record.SetFolder(install);
  record.patcherVersion = "3";
  PatchTransaction transaction(test::DiskFiles(), record, journal);
  PatchTarget target;
  target.installDir = install;
  target.workDir = patchDir;
  target.stagingDir = stagingDir;
  target.descriptionPath = JoinPath(patchDir, "patchinfo.xml");
  // The same version is used for every folder applied here, even one published as version 2. The
  // callers compare only the game's files, so it does not affect their results.
  target.version = "600100";
  try {
    transaction.Begin(target);
    // The callback removes the working folder once the commit calls it. If tempPatch stayed, the
    // installation's snapshot would differ from NEW.
    transaction.Commit(applier, [](const PatchTarget& done) { DeleteDirectory(test::DiskFiles(), done.workDir, true); });
  } catch (const Exception& e) {
    // FAIL returns from this function only, which is why the function must return void. The caller
    // goes on to its own comparison.
    FAIL() << e.Message();
  }
  // The trees compared are the game's files only.
  fs::remove(nativeInstall + "/InstallationData.xml");
}

// Follows one patch from the command line to the updated installation: the printed summary, the
// published files, the rebuilt tree and then the details of the description.
TEST(MkpatchTest, PatchRebuildsNewTreeFromOld) {
  TempDir dir;
  MakeTrees(dir);
  RunResult run = Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "600100", "--out",
                           dir.File("out"), "--archive-size", "4K", "-j", "3"},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  std::string published = dir.File("out/patch_581582_600100");
  {
    // The summary counts what the description lists.
    PatchInfoFile listed;
    listed.Load(test::DiskFiles(), published + "/patchinfo.xml");
    // NewFiles holds the added files and also the changed files that ship whole, here 3 + 1 = 4.
    // Taking off the 3 known additions leaves 1 whole file, and with the 1 delta that makes 2
    // changed files.
    const size_t counts[5] = {listed.DiffFiles().size(), listed.NewFiles().size(), listed.DeletedFiles().size(),
                              listed.DeletedDirectories().size(), listed.NewDirectories().size()};
    int archives = 0;
    for (const auto& e : fs::directory_iterator(published)) {
      // The manifest archive also ends in .dat but carries no game files, so the summary's number
      // of archives leaves it out.
      archives += e.path().extension() == ".dat" && e.path().filename() != kManifestArchiveName;
    }
    // Changed files ship as deltas or whole, added files whole: each file is counted once.
    const size_t changed = counts[0] + counts[1] - 3;
    const std::string expected = std::to_string(changed) + " changed files (" + std::to_string(counts[0]) +
                                 " as a delta, " + std::to_string(counts[1] - 3) + " whole), 3 added files, " +
                                 std::to_string(counts[2]) + " deleted files, " + std::to_string(counts[3]) +
                                 " deleted folders, " + std::to_string(counts[4]) + " new folders in " +
                                 std::to_string(archives) + " archives";
    // Checks the computed sentence against fixed numbers first. Otherwise a description and a
    // summary that were wrong in the same way would agree and pass.
    EXPECT_EQ(expected, "2 changed files (1 as a delta, 1 whole), 3 added files, 3 deleted files, 2 deleted folders, "
                        "4 new folders in 3 archives");
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  }
  // Without a terminal, each phase reports its tenths on standard error, with files and bytes.
  EXPECT_NE(run.err.find("Making deltas and compressing: 0 % (0 files, 0 B of "), std::string::npos) << run.err;
  // The five files are game.dll, noise.bin and the three added ones. Unchanged files are not in
  // the patch and so are not verified.
  EXPECT_NE(run.err.find("Verifying: 100 % (5/5 files, "), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(dir.File("out/version.txt")), "600100\n");
  EXPECT_TRUE(fs::exists(published + "/patch_1.dat"));
  EXPECT_TRUE(fs::exists(published + "/patch_2.dat")) << "a 4 KiB cut splits this patch";
  for (const auto& e : fs::directory_iterator(dir.File("out"))) {
    // With position 0, rfind can match only at the start of the name, so this tests for a prefix.
    // No temporary entry of the tool may remain beside the published folder.
    EXPECT_EQ(e.path().filename().string().rfind(".twk-mkpatch-", 0), std::string::npos) << "left behind: " << e.path();
  }

  // The patch is applied to a copy, because the checks further down still read the size of the old
  // game.dll.
  fs::copy(dir.File("old"), dir.File("install"), fs::copy_options::recursive);
  ApplyPublished(published, dir.File("install"));
  EXPECT_EQ(Snapshot(dir.File("install")), Snapshot(dir.File("new")));

  PatchInfoFile info;
  info.Load(test::DiskFiles(), published + "/patchinfo.xml");
  EXPECT_EQ(info.GetRegistryHive(), RegistryHive::LocalMachine);
  EXPECT_EQ(info.GetRegistryPath(), "SOFTWARE\\Quillmark\\Tarnwick");
  EXPECT_GT(info.GetSpaceRequirement(), 0);
  // The space requirement is stated in whole MiB, so the remainder by 1048576 is zero.
  EXPECT_EQ(info.GetSpaceRequirement() % (1 << 20), 0);
  // noise.bin ships whole, same.pak and readme.txt not at all.
  EXPECT_EQ(info.DiffFiles(), (std::vector<PatchInfoFileEntry>{{"bin\\game.dll", "patch_1.dat"}}));

  // The description states what its files become, the source of its delta, every archive and the
  // digest of the whole NEW tree, which manifest.dat beside it holds.
  const PatchManifest& manifest = info.Manifest();
  // The output folder was empty before the run and no --old-version was given, so the tool had
  // nothing to take a base version from. The version.txt read above was written by this same run.
  EXPECT_TRUE(manifest.baseVersion.empty()) << "no version.txt named the OLD version";
  EXPECT_FALSE(manifest.hasManifest);
  EXPECT_TRUE(manifest.files.empty());
  // Deltas and whole files both have a target: 1 + 4 = 5. Deleted and unchanged files have none.
  EXPECT_EQ(manifest.targets.size(), info.DiffFiles().size() + info.NewFiles().size());
  // The description of a patch lists no files of the whole tree, so the full list comes from the
  // manifest archive, which is read with the help of that description.
  const ManifestFiles tree = ReadManifestArchive(test::DiskFiles(), published + "/" + kManifestArchiveName, manifest, dir.Path(), nullptr);
  std::vector<std::string> listed, files;
  for (const auto& [name, identity] : tree) listed.push_back(name);
  for (const auto& e : fs::recursive_directory_iterator(dir.File("new"))) {
    if (!e.is_directory()) {
      std::string relative = fs::relative(e.path(), dir.File("new")).string();
      // The manifest names files with backslashes, so the native names are converted before they
      // are compared.
      std::replace(relative.begin(), relative.end(), '/', '\\');
      files.push_back(relative);
    }
  }
  // A directory iterator gives no fixed order, so the names found on disk are sorted. The
  // manifest's names are compared as they come, which means they have to be in sorted order
  // already.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(listed, files);
  EXPECT_EQ(manifest.FindFile("bin\\game.dll")->size, static_cast<int64_t>(fs::file_size(dir.File("new/bin/game.dll"))));
  // A delta can be applied only to the exact file it was made from, so its source is recorded with
  // the size of the OLD file, while the target above has the size of the NEW one.
  EXPECT_EQ(manifest.FindDeltaSource("bin\\game.dll")->size, static_cast<int64_t>(fs::file_size(dir.File("old/bin/game.dll"))));
  EXPECT_EQ(manifest.deltaSources.size(), 1u);
  EXPECT_EQ(manifest.archives.size(), 4u) << "three archives and the manifest";
  EXPECT_EQ(manifest.FindArchive("patch_3.dat")->size, static_cast<int64_t>(fs::file_size(published + "/patch_3.dat")));
}

TEST(MkpatchTest, BuildRebuildsNewTreeInEmptyFolder) {
  TempDir dir;
  MakeTrees(dir);
  RunResult run = Mkpatch({"build", "--new", dir.File("new"), "--version", "600100", "--out", dir.File("out"),
                           "--no-version-file", "--hive", "HKEY_CURRENT_USER", "--registry-path", "Software\\T"},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir.File("out/version.txt")));
  std::string published = dir.File("out/build_600100");
  fs::create_directories(dir.File("install"));
  ApplyPublished(published, dir.File("install"));
  EXPECT_EQ(Snapshot(dir.File("install")), Snapshot(dir.File("new")));
  PatchInfoFile info;
  info.Load(test::DiskFiles(), published + "/patchinfo.xml");
  EXPECT_EQ(info.GetRegistryHive(), RegistryHive::CurrentUser);
  EXPECT_EQ(info.GetRegistryPath(), "Software\\T");
  EXPECT_TRUE(info.Manifest().hasManifest);
  // All 7 files of NEW are listed in the description itself, including same.pak and readme.txt,
  // which a patch would leave out.
  EXPECT_EQ(info.Manifest().files.size(), 7u);
  EXPECT_TRUE(info.Manifest().deltaSources.empty());
  // Without --archive-size these small files fit one archive, and as the description holds the
  // file list, no manifest archive is counted beside it.
  EXPECT_EQ(info.Manifest().archives.size(), 1u);
}

// Reads the archive layout directly: name length, name, 40-bit size, LZMA data.
std::map<std::string, std::string> SplitArchive(const std::string& bytes) {
  // Parses the layout independently of the updater's reader, so that a mistake shared by the tool
  // and the updater would still show. An entry with the name a.txt has 1 + 5 + 5 = 11 bytes before
  // its data.
  std::map<std::string, std::string> entries;
  size_t at = 0;
  while (at < bytes.size()) {
    // Without the cast a length above 127 would be negative where char is signed, and would turn
    // into a huge size_t.
    size_t nameLength = static_cast<unsigned char>(bytes[at]);
    std::string name = bytes.substr(at + 1, nameLength);
    uint64_t size = 0;
    // The size is stored with its lowest byte first, so the loop starts at the last of the five
    // bytes. The bytes 00 01 00 00 00 give 256.
    for (int i = 4; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[at + 1 + nameLength + i]);
    entries[name] = bytes.substr(at + 6 + nameLength, size);
    // The 6 stands for the length byte and the five size bytes.
    at += 6 + nameLength + size;
  }
  // substr shortens silently when the data ends early, but the position still advances by the
  // stated size. A cut-off last entry therefore ends beyond the file and fails here.
  EXPECT_EQ(at, bytes.size());
  return entries;
}

// Decodes the archives with the standard xz and xdelta3 programs, which must be installed where
// the test runs. This shows that the entries are ordinary streams and not something only the
// updater can read.
TEST(MkpatchTest, PeersDecodeEveryEntry) {
  TempDir dir;
  MakeTrees(dir);
  ASSERT_EQ(Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "7", "--out",
                     dir.File("out")},
                    dir)
                .code,
            0);
  std::string published = dir.File("out/patch_581582_7");
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(published)) {
    if (e.path().extension() != ".dat" || e.path().filename() == kManifestArchiveName) continue;
    for (auto& [name, data] : SplitArchive(ReadFileBytes(e.path().string()))) entries[name] = data;
  }
  // The five entries are game.dll, noise.bin, inside.txt, level.map and empty.txt.
  ASSERT_EQ(entries.size(), 5u);
  for (auto& [name, data] : entries) {
    std::string native = name;
    for (char& c : native) c = c == '\\' ? '/' : c;
    WriteFileBytes(dir.File("entry.lzma"), data);
    ASSERT_EQ(std::system(("xz --format=lzma -dc " + Quote(dir.File("entry.lzma")) + " > " +
                           Quote(dir.File("entry.out"))).c_str()),
              0)
        << name;
    std::string expected = ReadFileBytes(dir.File("new/" + native));
    std::string decoded = ReadFileBytes(dir.File("entry.out"));
    // Only game.dll is a delta, so its decompressed entry goes through xdelta3 with the OLD file
    // as source. For the others the decompressed entry is already the NEW file.
    if (name == "bin\\game.dll") {
      ASSERT_EQ(std::system(("xdelta3 -d -f -s " + Quote(dir.File("old/" + native)) + " " + Quote(dir.File("entry.out")) +
                             " " + Quote(dir.File("rebuilt"))).c_str()),
                0);
      // This must come before the next line, which replaces the delta in decoded with the rebuilt
      // file.
      EXPECT_LT(decoded.size(), expected.size() / 10) << "a small edit makes a small delta";
      decoded = ReadFileBytes(dir.File("rebuilt"));
    }
    EXPECT_EQ(decoded, expected) << name;
  }
}

// The two runs differ in the output folder and the number of jobs: out[3] is the digit of the
// name, so out1 uses one job and out2 four. Equal snapshots mean that neither the order in which
// threads finish nor the time of the run gets into the published bytes.
TEST(MkpatchTest, SameInputGivesIdenticalOutput) {
  TempDir dir;
  MakeTrees(dir);
  for (const char* out : {"out1", "out2"}) {
    ASSERT_EQ(Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "9", "--out",
                       dir.File(out), "--archive-size", "8K", "-j", out[3] == '1' ? "1" : "4"},
                      dir)
                  .code,
              0);
  }
  EXPECT_EQ(Snapshot(dir.File("out1")), Snapshot(dir.File("out2")));
}

// Runs the tool once per row in a fresh folder and checks the exit code, the message and that the
// output folder is as it was. In the table, code 1 goes with input the tool refuses and code 2
// with a malformed command line.
TEST(MkpatchTest, BadInputFailsClearlyAndLeavesNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> args;  // after "patch"; OLD, NEW, V, OUT are added unless overridden;
                                    // "{dir}" stands for the test's folder
    int code;
    // Has to occur somewhere in standard error; it need not be the whole output.
    const char* message;
  };
  // The smallest valid pair, one changed file. A row that starts from it and adds a single fault
  // knows which check must answer.
  auto tree = [](const TempDir& d) {
    WriteFileBytes(d.File("old/a.txt"), "a");
    WriteFileBytes(d.File("new/a.txt"), "b");
  };
  const Case cases[] = {
      {"missing OLD", [](const TempDir& d) { WriteFileBytes(d.File("new/a.txt"), "b"); }, {}, 1,
       "The OLD tree is not a folder"},
      {"link in NEW",
       [&](const TempDir& d) {
         tree(d);
         // ASSERT leaves only this lambda, so after a failure here the loop would still run the
         // tool.
         ASSERT_EQ(::symlink("a.txt", d.File("new/link").c_str()), 0);
       },
       {}, 1, "link of the NEW tree: it is a symbolic link"},
      {"backslash in NEW",
       [&](const TempDir& d) {
         tree(d);
         WriteFileBytes(d.File("new/x\\y"), "1");
       },
       {}, 1, "backslash"},
      {"names differing in case",
       [&](const TempDir& d) {
         tree(d);
         // Together with a.txt this makes two files on a case-sensitive file system, while Windows
         // takes both names for one file. The test therefore needs a temporary folder that tells
         // case apart.
         WriteFileBytes(d.File("new/A.TXT"), "1");
       },
       {}, 1, "letter case"},
      {"version already published",
       [&](const TempDir& d) {
         tree(d);
         // The folder name has to match the default version 5 that the loop adds.
         WriteFileBytes(d.File("out/patch_581582_5/patchinfo.xml"), "keep");
       },
       {}, 1, "already holds version 5"},
      {"unknown hive", tree, {"--hive", "HKEY_CLASSES_ROOT"}, 1, "Unknown registry hive"},
      {"version with blank", tree, {"--version", "5 1"}, 1, "white space"},
      {"bad size", tree, {"--archive-size", "12Q"}, 2, "--archive-size takes a size"},
      {"unknown option", tree, {"--frobnicate"}, 2, "unknown option --frobnicate"},
      {"output inside NEW", tree, {"--out", "{dir}/new/published"}, 1, "must lie outside the NEW tree"},
      {"output is OLD", tree, {"--out", "{dir}/old/."}, 1, "must lie outside the OLD tree"},
      {"every refused path at once",
       [&](const TempDir& d) {
         tree(d);
         ASSERT_EQ(::symlink("a.txt", d.File("new/link").c_str()), 0);
         WriteFileBytes(d.File("new/x\\y"), "1");
       },
       {}, 1,
       "2 paths of the NEW tree cannot be published:\nCannot publish link of the NEW tree: it is a symbolic link, "
       "which a patch cannot carry.\nCannot publish x\\y of the NEW tree: the name holds a backslash"},
      {"version sorting before the published one",
       [&](const TempDir& d) {
         tree(d);
         // Versions are compared as text: 1000000 begins with 1 and 999999 with 9, so the larger
         // number sorts first and is refused.
         WriteFileBytes(d.File("out/version.txt"), "999999\n");
       },
       {"--version", "1000000"}, 1, "The version 1000000 sorts before 999999"},
      {"patch from the version it makes", tree, {"--old-version", "5"}, 1, "would be made from version 5, the same version"},
      {"old version sorting after the new", tree, {"--old-version", "6"}, 1, "from version 6, which sorts after it"},
      {"OLD is NEW", tree, {"--old", "{dir}/new/."}, 1, "--old and --new name the same folder"},
      {"version the updater would cut", tree, {"--version", "5#1"}, 1, "holds '#'"},
      {"version of the patch mark", tree, {"--version", "-1"}, 1, "begins with '-'"},
      {"output below a file",
       [&](const TempDir& d) {
         tree(d);
         WriteFileBytes(d.File("afile"), "x");
       },
       {"--out", "{dir}/afile/out"}, 1, "/afile/out: Not a directory"},
      {"empty NEW (a failed build)",
       [](const TempDir& d) {
         WriteFileBytes(d.File("old/a.txt"), "a");
         // NEW exists and even has a folder, but no file. The published version 4 sorts before 5,
         // so the version check is satisfied and the missing files are what stops the run.
         fs::create_directories(d.File("new/bin"));
         WriteFileBytes(d.File("out/version.txt"), "4\n");
       },
       {}, 1, "The NEW tree holds no files"},
      {"NEW deleting most of OLD",
       [](const TempDir& d) {
         WriteFileBytes(d.File("old/a.txt"), "a");
         WriteFileBytes(d.File("old/b.txt"), "b");
         WriteFileBytes(d.File("old/c.txt"), "c");
         WriteFileBytes(d.File("new/a.txt"), "a2");
       },
       {}, 1, "The patch would delete 2 of the 3 files of OLD"},
      {"empty exclude pattern", tree, {"--exclude="}, 2, "--exclude needs a pattern"},
      {"value for a switch", tree, {"--force=yes"}, 2, "--force takes no value"},
      {"missing value", tree, {"--preset"}, 2, "--preset needs a value"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir);
    std::vector<std::string> args = {"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--out", dir.File("out")};
    // The default version is added only when the row brings none. For --old and --out the row's
    // value follows the default one, so these rows count on the later value winning.
    if (std::find(c.args.begin(), c.args.end(), "--version") == c.args.end()) {
      args.insert(args.end(), {"--version", "5"});
    }
    for (std::string arg : c.args) {
      // Replaces the five characters of {dir} at the start of an argument, since the folder's name
      // is not known when the table is written. {dir}/old/. becomes the test folder's path
      // followed by /old/.
      if (arg.rfind("{dir}", 0) == 0) arg = dir.Path() + arg.substr(5);
      args.push_back(arg);
    }
    // Prefixes the names with their side so that a.txt of both trees can stand in one map. A tree
    // that is absent, as in the first row, is skipped because Snapshot would throw on it.
    auto treesOf = [&dir] {
      std::map<std::string, std::string> both;
      for (const char* side : {"old", "new"}) {
        if (!fs::exists(dir.File(side))) continue;
        for (const auto& [name, bytes] : Snapshot(dir.File(side))) both[std::string(side) + "/" + name] = bytes;
      }
      return both;
    };
    const std::map<std::string, std::string> trees = treesOf();
    // Taken after prepare and before the run, so files the row itself put into the output folder
    // count as expected. A folder that does not exist is treated as an empty one.
    std::map<std::string, std::string> before = fs::exists(dir.File("out")) ? Snapshot(dir.File("out"))
                                                                           : std::map<std::string, std::string>();
    RunResult run = Mkpatch(args, dir);
    EXPECT_EQ(run.code, c.code) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    std::map<std::string, std::string> after = fs::exists(dir.File("out")) ? Snapshot(dir.File("out"))
                                                                          : std::map<std::string, std::string>();
    EXPECT_EQ(after, before) << c.what;
    // In these two rows the output path points into an input tree, so the check of the usual
    // output folder would notice nothing and the trees themselves are compared. The std::string
    // makes this a comparison of text and not of pointers.
    if (c.what == std::string("output inside NEW") || c.what == std::string("output is OLD")) {
      EXPECT_EQ(treesOf(), trees) << c.what;
    }
  }
  TempDir usage;
  // NEW is an existing folder here, so the missing --version is the only thing wrong with the
  // command line.
  RunResult run = Mkpatch({"build", "--new", usage.Path(), "--out", usage.File("out")}, usage);
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("build needs --version"), std::string::npos) << run.err;
}

// Files that begin with a compressor's magic are deltas of their bytes as they are, never of what
// they decompress to.
TEST(MkpatchTest, CompressedFilesArePatchedAsTheyAre) {
  TempDir dir;
  const std::string text = Lines(20000, 8);
  std::string edited = text;
  edited.replace(5000, 6, "CHANGE");
  WriteFileBytes(dir.File("plain/old.txt"), text);
  WriteFileBytes(dir.File("plain/new.txt"), edited);
  // The -n keeps gzip from storing the file's name and time in its header, so the compressed files
  // differ only through the edited text.
  for (const char* tool : {"gzip -n", "bzip2", "xz"}) {
    // The first letter of the command picks the extension: g for .gz, b for .bz2, otherwise .xz.
    const std::string extension = tool[0] == 'g' ? ".gz" : tool[0] == 'b' ? ".bz2" : ".xz";
    for (const char* side : {"old", "new"}) {
      fs::create_directories(dir.File(std::string(side) + "/data"));
      const std::string command = std::string(tool) + " -c " + Quote(dir.File(std::string("plain/") + side + ".txt")) +
                                  " > " + Quote(dir.File(std::string(side) + "/data/file" + extension));
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
  }
  // A large compressed file with a small change in its compressed bytes becomes a delta.
  std::string big = RandomBytes(200000, 9);
  std::string bigChanged = big;
  // XOR with a value other than zero is certain to change the byte, whatever the random data holds
  // there.
  bigChanged[100000] ^= 0x55;
  // The three bytes are the start of a gzip header, but random data follows, so the file cannot be
  // decompressed. A delta tool that unpacked its input by the magic would fail on it or rebuild
  // other bytes.
  WriteFileBytes(dir.File("old/data/big.gz"), "\x1f\x8b\x08" + big);
  WriteFileBytes(dir.File("new/data/big.gz"), "\x1f\x8b\x08" + bigChanged);
  RunResult run = Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "2", "--out",
                           dir.File("out")},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  PatchInfoFile info;
  info.Load(test::DiskFiles(), dir.File("out/patch_581582_2/patchinfo.xml"));
  ASSERT_FALSE(info.DiffFiles().empty());
  // Only the first entry is checked. Whether the small compressed files ship as deltas or whole is
  // left open, and the comparison of the trees below covers them in both cases.
  EXPECT_EQ(info.DiffFiles().front().path, "data\\big.gz");
  fs::copy(dir.File("old"), dir.File("install"), fs::copy_options::recursive);
  ApplyPublished(dir.File("out/patch_581582_2"), dir.File("install"));
  EXPECT_EQ(Snapshot(dir.File("install")), Snapshot(dir.File("new")));
}

// Publishing aside (--no-version-file) an older version than the published one is allowed, with
// a warning; the patch records the version it was made from.
TEST(MkpatchTest, StagingAnOlderVersionWarns) {
  TempDir dir;
  WriteFileBytes(dir.File("old/a.txt"), "a");
  WriteFileBytes(dir.File("new/a.txt"), "b");
  WriteFileBytes(dir.File("out/version.txt"), "700\n");
  // Compared as text, 1000 sorts before the published 700, which brings the warning, while 0999
  // sorts before 1000 and so is accepted as the base. The call also covers options written with an
  // equals sign.
  RunResult run = Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version=1000",
                           "--old-version=0999", "--out", dir.File("out"), "--no-version-file"},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("twk-mkpatch: warning: The version 1000 sorts before 700"), std::string::npos) << run.err;
  // The warning explains the text order with a fixed example of its own; these are not versions of
  // this run.
  EXPECT_NE(run.err.find("1000000 sorts before 999999"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("patch_581582_1000 (from 0999)"), std::string::npos) << run.out;
  // The published version stays 700, so updaters are not pointed at the version set aside.
  EXPECT_EQ(ReadFileBytes(dir.File("out/version.txt")), "700\n");
}

// version.txt names the version a patch is made from. Once it names the new version (the build
// was published first), OLD's version is no longer known: the patch is refused rather than made
// without its base version, unless --old-version gives it.
TEST(MkpatchTest, BaseVersionFromTheVersionFile) {
  // The steps build on one output folder: the first patch takes 600100 from version.txt and leaves
  // 600200 there, and the build then leaves 600300. Changing their order changes which base
  // version the tool can find.
  TempDir dir;
  WriteFileBytes(dir.File("old/a.txt"), "a");
  WriteFileBytes(dir.File("new/a.txt"), "b");
  WriteFileBytes(dir.File("out/version.txt"), "600100\n");
  RunResult run = Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "600200",
                           "--out", dir.File("out")},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("patch_581582_600200 (from 600100)"), std::string::npos) << run.out;
  PatchInfoFile info;
  info.Load(test::DiskFiles(), dir.File("out/patch_581582_600200/patchinfo.xml"));
  EXPECT_EQ(info.Manifest().baseVersion, "600100");

  ASSERT_EQ(Mkpatch({"build", "--new", dir.File("new"), "--version", "600300", "--out", dir.File("out")}, dir).code, 0);
  const std::map<std::string, std::string> before = Snapshot(dir.File("out"));
  // The patch folder for 600300 does not exist yet, so the refusal comes from version.txt naming
  // the new version and not from a version already published.
  const std::vector<std::string> patch = {"patch", "--old", dir.File("old"), "--new", dir.File("new"),
                                          "--version", "600300", "--out", dir.File("out")};
  run = Mkpatch(patch, dir);
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("already names 600300, so the version of OLD is not known: give it with --old-version"),
            std::string::npos)
      << run.err;
  // A refused run must leave the build published before it, and version.txt, exactly as they were.
  EXPECT_EQ(Snapshot(dir.File("out")), before);
  std::vector<std::string> withBase = patch;
  withBase.insert(withBase.end(), {"--old-version", "600200"});
  run = Mkpatch(withBase, dir);
  ASSERT_EQ(run.code, 0) << run.err;
  // The same object is loaded a second time, so Load has to replace the base version 600100 of the
  // first patch.
  info.Load(test::DiskFiles(), dir.File("out/patch_581582_600300/patchinfo.xml"));
  EXPECT_EQ(info.Manifest().baseVersion, "600200");
}

TEST(MkpatchTest, HelpForEachCommand) {
  TempDir dir;
  // Pairs a command line with a piece of the text it must print. The build row lacks --new and
  // --out, so help has to win over the check for required options. A lone --version prints the
  // tool's own version, whereas after a command it takes a value.
  for (const auto& [args, shows] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--help"}, "twk-mkpatch COMMAND --help"},
           {{"patch", "--help"}, "--old-version W"},
           {{"build", "--version", "1", "-h"}, "usage: twk-mkpatch build"},
           {{"release", "--help"}, "then renames them\ninto DIR: build_V, patch_581582_V, version.txt, version.txt.minisig"},
           {{"--version"}, "twk-mkpatch 1."}}) {
    RunResult run = Mkpatch(args, dir);
    EXPECT_EQ(run.code, 0) << args[0];
    EXPECT_NE(run.out.find(shows), std::string::npos) << run.out;
  }
  RunResult run = Mkpatch({"build", "--old", "x"}, dir);
  EXPECT_EQ(run.code, 2);
  // The whole of standard error is compared, so the message must name both the option and the
  // command, and nothing else may be printed. The option --old is valid for patch but not for
  // build.
  EXPECT_EQ(run.err, "twk-mkpatch: unknown option --old for build\nTry 'twk-mkpatch build --help'.\n");
  run = Mkpatch({"release", "--new", "n", "--version", "2", "--out", "o", "--no-version-file"}, dir);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "twk-mkpatch: unknown option --no-version-file for release\nTry 'twk-mkpatch release --help'.\n");
  run = RunProgram(TWK_TOOL_PATH, {"--version"}, dir);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out.rfind("twk-tool 1.", 0), 0u) << run.out;
}

TEST(MkpatchTest, ForceReplacesAPublishedVersion) {
  TempDir dir;
  WriteFileBytes(dir.File("old/a.txt"), "a");
  WriteFileBytes(dir.File("new/a.txt"), "b");
  // Stands for a file of an earlier run that the new patch does not have. It must vanish, which
  // shows that --force replaces the folder and does not merge into it.
  WriteFileBytes(dir.File("out/patch_581582_5/stale.dat"), "stale");
  RunResult run = Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "5", "--out",
                           dir.File("out"), "--force"},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir.File("out/patch_581582_5/stale.dat")));
  EXPECT_TRUE(fs::exists(dir.File("out/patch_581582_5/patchinfo.xml")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.File("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The complete listing also shows that neither the old folder under another name nor a temporary
  // one is left.
  EXPECT_EQ(names, (std::vector<std::string>{"patch_581582_5", "version.txt"}));
}

// A game pack of 3 GiB: sparse, but for 1 MiB of its own bytes every 256 MiB (the same in every
// version) and, in NEW, a few edits, two of them past 2 GiB.
void WriteLargePack(const std::string& path, bool edited) {
  // The shift is done in 64 bits, because 3221225472 does not fit a 32-bit int.
  constexpr int64_t kSize = int64_t{3} << 30;
  fs::create_directories(test::FsPath(path).parent_path());
  {
    std::ofstream out(test::FsPath(path), std::ios::binary);
    // 3072 MiB in steps of 256 MiB gives 12 blocks, the last of them at 2816 MiB. The seed is the
    // offset in MiB, so the blocks differ from each other but are the same in every file written
    // here.
    for (int64_t at = 0; at < kSize; at += int64_t{256} << 20) {
      const std::string block = RandomBytes(1 << 20, static_cast<unsigned>(at >> 20));
      // Seeking past the end and writing there leaves a hole that reads as zeros, which
      // sparse-capable file systems keep without using disk space.
      out.seekp(at);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    if (edited) {
      // The first edit lies in the block at 0 and the second in the block at 2048 MiB. The third
      // lies in the hole near the end and stops 904 bytes before it, since 5000 - 4096 = 904.
      for (int64_t at : {int64_t{1000}, (int64_t{2} << 30) + 12345, kSize - 5000}) {
        out.seekp(at);
        out.write(std::string(4096, 'E').data(), 4096);
      }
    }
  }
  // The last write ends before 3 GiB with or without edits, so the file is extended here to give
  // both versions the same size. The stream has to be closed first, which the inner block ensures.
  fs::resize_file(test::FsPath(path), static_cast<uintmax_t>(kSize));
}

// Runs work in a child process of its own; its peak resident size in KiB, or -1 when it failed.
long PeakOfChild(const std::function<void()>& work) {
  // A process of its own is needed because the peak size of a process never goes down: measured in
  // the test process, it would include whatever earlier tests used.
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    // No exception may leave this block, or the child would unwind into the test framework and
    // carry on as a second copy of the test program. Both kinds are caught, and the exit code 2
    // tells the parent.
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      code = 2;
    } catch (const Exception& e) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      code = 2;
    }
    // _exit skips exit handlers and the flushing of streams, so output the parent had buffered at
    // the fork is not written twice. The child's own messages are therefore flushed by hand.
    std::fflush(stderr);
    ::_exit(code);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the resource usage of this one child, whereas getrusage would give the largest
  // of all children waited for so far. On Linux ru_maxrss is in KiB.
  const bool ok = ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? usage.ru_maxrss : -1;
}

// The pack changed in a few places ships as a delta of kilobytes, not whole, and the updater's
// applier rebuilds it with memory far below what a window may take.
TEST(MkpatchTest, AFileOf3GiBChangedInAFewPlacesShipsAsASmallDelta) {
  TempDir dir;
  WriteLargePack(dir.File("old/data/pack.dat"), false);
  WriteLargePack(dir.File("new/data/pack.dat"), true);
  WriteFileBytes(dir.File("old/readme.txt"), "old");
  WriteFileBytes(dir.File("new/readme.txt"), "new");
  RunResult run = Mkpatch({"patch", "--old", dir.File("old"), "--new", dir.File("new"), "--version", "600100", "--out",
                           dir.File("out")},
                          dir);
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string published = dir.File("out/patch_581582_600100");
  PatchInfoFile info;
  info.Load(test::DiskFiles(), published + "/patchinfo.xml");
  EXPECT_EQ(info.DiffFiles(), (std::vector<PatchInfoFileEntry>{{"data\\pack.dat", "patch_1.dat"}}));
  int64_t archiveBytes = 0;
  for (const auto& e : fs::directory_iterator(published)) {
    // The sum includes the manifest archive, so the limit below holds for everything with the
    // extension .dat that a player would download.
    if (e.path().extension() == ".dat") archiveBytes += static_cast<int64_t>(e.file_size());
  }
  // The edits amount to 3 x 4096 = 12288 bytes. Shipping even one of the twelve random blocks of 1
  // MiB would break the limit.
  EXPECT_LT(archiveBytes, int64_t{1} << 20);
  std::cout << "3 GiB pack with three edits: " << archiveBytes << " bytes of archives\n";

  // The installation holds OLD; the applier decodes the delta from its archive into the staging
  // folder and moves it into place, checking it against the description's SHA-256 on the way.
  WriteLargePack(dir.File("install/data/pack.dat"), false);
  WriteFileBytes(dir.File("install/readme.txt"), "old");
  // A forked child starts with the pages of the test process, so the size of an idle child is
  // measured and subtracted. What remains is roughly what applying the patch takes.
  const long baseline = PeakOfChild([] {});
  const long peak = PeakOfChild([&] { ApplyPublished(published, dir.File("install")); });
  ASSERT_GT(peak, 0) << "the patch was not applied";
  std::cout << "peak resident size while applying: " << peak - baseline << " KiB above a child that does nothing\n";
  // 64 MiB is a 48th of the pack, so an applier that read the file or one of its large parts into
  // memory would exceed it.
  constexpr long kWindowBoundKiB = 64 * 1024;
  EXPECT_LT(peak - baseline, kWindowBoundKiB);
  EXPECT_EQ(fs::file_size(test::FsPath(dir.File("install/data/pack.dat"))), uintmax_t{3} << 30);
  EXPECT_EQ(ReadFileBytes(dir.File("install/readme.txt")), "new");
}

}  // namespace
}  // namespace twk
