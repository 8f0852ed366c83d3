/*
 * Checks the record of installed files, directories and registry items in Uninstall.xml: how a
 * patch description is merged into it, how it is rebuilt, and what a removal does with it. Most
 * tests write a record or a description to a temporary folder, load it back and compare the
 * resulting lists, including their order. Description paths are relative while the record holds
 * full ones, so the installation folder is set before a merge. The removal tests work on real
 * files and also need the installation's own data file, which is read before anything is deleted.
 */
#include "updater/Uninstaller.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exception.h"
#include "data/InstallationData.h"
#include "fakes/TempDir.h"
#include "io/Document.h"
#include "io/Path.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFileBytes;
using Paths = std::vector<std::string>;

// The folder in the program's own form ("\" separators).
std::string Internal(const std::string& native) {
  // Joining with an empty name turns the separators round and leaves one at the end, which is cut
  // off again: "/tmp/MP" becomes "\tmp\MP\" and then "\tmp\MP".
  const std::string joined = JoinPath(native, std::string());
  return joined.substr(0, joined.size() - 1);
}

// The way back, for handing a path in the program's own form to code that opens it on disk:
// "\tmp\MP" becomes "/tmp/MP".
std::string Native(const std::string& internal) {
  std::string out = internal;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

TEST(UninstallerTest, MergeAppliesDeletionsBeforeAdditionsPerKind) {
  TempDir dir;
  const std::string record = dir.File("Uninstall.xml");
  ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), record, RegistryHive::CurrentUser, "SOFTWARE\\Quillmark\\Tarnwick",
                             {"C:\\G\\MP\\a.dat", "C:\\G\\MP\\data\\b.dat"}, {}, {"SOFTWARE\\Quillmark\\Tarnwick\\old"},
                             {}));
  PatchInfoContent patch;
  // readded.dat is both deleted and new, and stays listed only because deletions are applied
  // first. c.dat is new twice but is listed once. changed-only.dat is merely changed, so it does
  // not enter the record.
  patch.deletedFiles = {"data\\b.dat", "data\\readded.dat"};
  patch.newFiles = {{"data\\c.dat", "patch_1.dat"}, {"data\\readded.dat", "patch_1.dat"}, {"data\\c.dat", "patch_1.dat"}};
  patch.diffFiles = {{"a.dat", "patch_1.dat"}, {"changed-only.dat", "patch_1.dat"}};
  patch.newDirectories = {"data2"};
  // Registry names are relative to the key path of the record, so "new" is expected below as that
  // path followed by "\new".
  patch.deletedRegistryEntries = {"old"};
  patch.newRegistryEntries = {"new"};
  patch.newRegistryGroups = {"group"};
  patch.hive = RegistryHive::LocalMachine;  // the record's hive is kept
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), patch));

  Uninstaller uninstaller(test::DiskFiles());
  uninstaller.SetInstallationFolder("C:\\G\\MP");
  uninstaller.OpenRecord(record);
  PatchInfoFile description;
  description.Load(test::DiskFiles(), dir.File("patchinfo.xml"));
  uninstaller.MergeDescription(description, true);
  // Entries that survive keep their place, and additions follow in the order of the description.
  EXPECT_EQ(uninstaller.Files(), (Paths{"C:\\G\\MP\\a.dat", "C:\\G\\MP\\data\\c.dat", "C:\\G\\MP\\data\\readded.dat"}));
  EXPECT_EQ(uninstaller.Directories(), (Paths{"C:\\G\\MP\\data2"}));
  EXPECT_EQ(uninstaller.RegistryEntries(), (Paths{"SOFTWARE\\Quillmark\\Tarnwick\\new"}));
  EXPECT_EQ(uninstaller.RegistryGroups(), (Paths{"SOFTWARE\\Quillmark\\Tarnwick\\group"}));
  EXPECT_EQ(uninstaller.Hive(), RegistryHive::CurrentUser);

  // Saved and opened again, the record reads the same.
  ASSERT_TRUE(uninstaller.Save());
  // A fresh object has only the file to go by, so equal lists show that Save wrote each kind of
  // entry and the hive.
  Uninstaller reopened(test::DiskFiles());
  reopened.OpenRecord(record);
  EXPECT_EQ(reopened.Files(), uninstaller.Files());
  EXPECT_EQ(reopened.Directories(), uninstaller.Directories());
  EXPECT_EQ(reopened.RegistryEntries(), uninstaller.RegistryEntries());
  EXPECT_EQ(reopened.RegistryGroups(), uninstaller.RegistryGroups());
  EXPECT_EQ(reopened.Hive(), RegistryHive::CurrentUser);
  EXPECT_EQ(reopened.RegistryPath(), "SOFTWARE\\Quillmark\\Tarnwick");
}

// The size matters: searching the whole list for each deleted path could take 40,000 times 80,000,
// or 3.2 billion, comparisons. The merge has to look paths up faster than that and still keep the
// order.
TEST(UninstallerTest, LargeMergeKeepsOrderAndUniqueness) {
  // 80,000 files listed; the patch deletes every second one, adds 40,000 more, one that is already
  // listed (it stays where it is) and one it also deletes (it moves to the end).
  constexpr int kListed = 80000;
  TempDir dir;
  Paths listed;
  for (int i = 0; i < kListed; ++i) listed.push_back("C:\\G\\MP\\f" + std::to_string(i));
  ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), dir.File("Uninstall.xml"), RegistryHive::CurrentUser, "SOFTWARE\\Q", listed, {}, {}, {}));
  PatchInfoContent patch;
  for (int i = 0; i < kListed; i += 2) patch.deletedFiles.push_back("f" + std::to_string(i));
  patch.newFiles.push_back({"f1", "patch_1.dat"});
  for (int i = 0; i < kListed / 2; ++i) patch.newFiles.push_back({"g" + std::to_string(i), "patch_1.dat"});
  patch.newFiles.push_back({"f0", "patch_1.dat"});
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), patch));

  Uninstaller uninstaller(test::DiskFiles());
  uninstaller.SetInstallationFolder("C:\\G\\MP");
  uninstaller.OpenRecord(dir.File("Uninstall.xml"));
  PatchInfoFile description;
  description.Load(test::DiskFiles(), dir.File("patchinfo.xml"));
  uninstaller.MergeDescription(description, true);
  // The expected list holds the 40,000 odd-numbered files, then the 40,000 added ones, then f0,
  // which makes 80,001. f1 is new in the patch too but was never deleted, so it is not repeated.
  Paths expected;
  for (int i = 1; i < kListed; i += 2) expected.push_back(listed[static_cast<size_t>(i)]);
  for (int i = 0; i < kListed / 2; ++i) expected.push_back("C:\\G\\MP\\g" + std::to_string(i));
  expected.push_back(listed[0]);
  // Compared as a plain condition, so that a failure prints the count and not 80,001 paths.
  EXPECT_TRUE(uninstaller.Files() == expected) << uninstaller.Files().size() << " files";
  // Adding by hand after a merge must still know what is listed: f1 changes nothing, and only the
  // second call makes the list grow.
  uninstaller.AddFile(listed[1]);
  uninstaller.AddFile("C:\\G\\MP\\last");
  EXPECT_EQ(uninstaller.Files().size(), expected.size() + 1);
  EXPECT_EQ(uninstaller.Files().back(), "C:\\G\\MP\\last");
}

TEST(UninstallerTest, MergeSkipsDescriptionPathsThatLeaveTheInstallation) {
  TempDir dir;
  PatchInfoContent patch;
  // Of the four files only ok.dat lies below the installation: the first climbs out, the third is
  // absolute and "." is the folder itself. The merge skips the others one by one and keeps the
  // rest of the description.
  patch.newFiles = {{"..\\outside.dat", "p"}, {"ok.dat", "p"}, {"C:\\abs.dat", "p"}, {".", "p"}};
  patch.newDirectories = {"..", "sub"};
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), patch));
  Uninstaller uninstaller(test::DiskFiles());
  uninstaller.SetInstallationFolder("\\games\\MP");
  // A checked load refuses such a description; the merge stays safe with an unchecked one.
  PatchInfoFile description;
  description.Load(test::DiskFiles(), dir.File("patchinfo.xml"), PatchInfoPaths::Unchecked);
  uninstaller.MergeDescription(description, true);
  EXPECT_EQ(uninstaller.Files(), (Paths{"\\games\\MP\\ok.dat"}));
  EXPECT_EQ(uninstaller.Directories(), (Paths{"\\games\\MP\\sub"}));
}

TEST(UninstallerTest, UnreadableRecordIsEmptyAndCannotBeSavedWithoutHive) {
  TempDir dir;
  // The elements are never closed, so the document cannot be parsed.
  WriteFileBytes(dir.File("Uninstall.xml"), "<HaldenRavuPatch><FileChanges>");
  Uninstaller uninstaller(test::DiskFiles());
  uninstaller.OpenRecord(dir.File("Uninstall.xml"));
  EXPECT_TRUE(uninstaller.Files().empty());
  EXPECT_EQ(uninstaller.Hive(), RegistryHive::None);
  // With no installation folder set the path is listed just as given, and the second call finds it
  // there already.
  uninstaller.AddFile("x");
  uninstaller.AddFile("x");
  EXPECT_EQ(uninstaller.Files(), (Paths{"x"}));
  try {
    uninstaller.Save();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Hive not supported");
  }
  // The exception comes before anything is written, so a failed save leaves the old file byte for
  // byte.
  EXPECT_EQ(test::ReadFileBytes(dir.File("Uninstall.xml")), "<HaldenRavuPatch><FileChanges>");
}

TEST(UninstallerTest, RecordAppliedPatchListsRecordAndHistory) {
  TempDir dir;
  const std::string install = Internal(dir.File("MP"));
  fs::create_directories(dir.File("MP"));
  PatchInfoContent patch;
  patch.newFiles = {{"bin\\new.dll", "patch_1.dat"}};
  patch.registryPath = "SOFTWARE\\Quillmark\\Tarnwick";
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), patch));
  PatchInfoFile description;
  description.Load(test::DiskFiles(), dir.File("patchinfo.xml"));
  // The second pass opens the record that the first one wrote. The list expected below is that of
  // a single pass, so recording the same patch again must add nothing.
  for (int pass = 0; pass < 2; ++pass) {
    Uninstaller uninstaller(test::DiskFiles());
    ASSERT_TRUE(uninstaller.RecordAppliedPatch(install, description));
  }
  Uninstaller record(test::DiskFiles());
  record.OpenRecord(JoinPath(install, "Uninstall.xml"));
  // The record also names itself and the two files the updater keeps beside it, none of which the
  // patch mentions.
  EXPECT_EQ(record.Files(), (Paths{JoinPath(install, "Uninstall.xml"), JoinPath(install, "bin\\new.dll"),
                                   JoinPath(install, "UpdateHistory.log"), JoinPath(install, "InstalledFiles.idx")}));
  // There was no earlier record to take a hive from, and the patch above sets none explicitly.
  // IsMachineWide then reads the answer back from the same file.
  EXPECT_EQ(record.Hive(), RegistryHive::LocalMachine);
  EXPECT_TRUE(Uninstaller::IsMachineWide(test::DiskFiles(), install));
}

// A record that cannot be used (over its cap, not a record, a link) is ours to rebuild: the
// manifest of the applied release lists the whole tree, so nothing that is installed drops out of
// the list. The cleanup mode removes nothing on such a record.
TEST(UninstallerTest, AnUnusableRecordIsRebuiltFromTheManifest) {
  TempDir dir;
  const std::string install = Internal(dir.File("MP"));
  fs::create_directories(dir.File("MP/data"));
  WriteFileBytes(dir.File("MP/data/keep.pak"), "keep");
  // RemoveInstallation reads this file first and throws without it, so the call in the loop would
  // never get as far as the record.
  WriteFileBytes(dir.File("MP/InstallationData.xml"),
                 "<InstallationData><CurrentVersion>600100</CurrentVersion><PatcherVersion>3</PatcherVersion></InstallationData>");
  PatchInfoContent patch;
  patch.newFiles = {{"bin\\new.dll", "patch_1.dat"}};
  patch.hive = RegistryHive::CurrentUser;
  patch.manifest.hasManifest = true;
  // Only bin\new.dll is among the new files of the patch. The other two can reach the rebuilt
  // record through the manifest alone.
  patch.manifest.files["bin\\new.dll"] = FileIdentity{};
  patch.manifest.files["data\\maps\\a.map"] = FileIdentity{};
  patch.manifest.files["readme.txt"] = FileIdentity{};
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), patch));
  PatchInfoFile description;
  description.Load(test::DiskFiles(), dir.File("patchinfo.xml"));
  const std::string record = dir.File("MP/Uninstall.xml");
  std::string large = "<HaldenRavuPatch><FileChanges>";
  // The loop ends once the text is over the cap, and the closing tags are added afterwards. The
  // result is well-formed, so its size alone makes it unusable.
  while (large.size() <= static_cast<size_t>(LimitOf(DocumentKind::UninstallRecord).maxBytes)) {
    large += "<new Path=\"" + JoinPath(install, "data\\keep.pak") + "\"/>";
  }
  const std::string unusable[] = {large + "</FileChanges></HaldenRavuPatch>", "not a record"};
  for (const std::string& text : unusable) {
    WriteFileBytes(record, text);
    // The oversized record lists keep.pak many times over, so the file would be gone if the
    // removal acted on any part of that record.
    Uninstaller::RemoveInstallation(test::DiskFiles(), install, {});
    EXPECT_TRUE(fs::exists(dir.File("MP/data/keep.pak")));
    Uninstaller uninstaller(test::DiskFiles());
    ASSERT_TRUE(uninstaller.RecordAppliedPatch(install, description));
    Uninstaller rebuilt(test::DiskFiles());
    // Opening succeeds now, so the unusable text was replaced by a proper record and not extended.
    EXPECT_TRUE(rebuilt.OpenRecord(record));
    // The manifest's files come first and the updater's own after them. bin\new.dll is in both the
    // manifest and the new files but is listed once, and keep.pak is in neither, so it does not
    // appear.
    EXPECT_EQ(rebuilt.Files(), (Paths{JoinPath(install, "bin\\new.dll"), JoinPath(install, "data\\maps\\a.map"),
                                      JoinPath(install, "readme.txt"), JoinPath(install, "Uninstall.xml"),
                                      JoinPath(install, "UpdateHistory.log"), JoinPath(install, "InstalledFiles.idx")}));
    // The directories are derived from the manifest's paths, each parent before its child: a.map
    // gives both data and data\maps, while readme.txt gives none.
    EXPECT_EQ(rebuilt.Directories(),
              (Paths{JoinPath(install, "bin"), JoinPath(install, "data"), JoinPath(install, "data\\maps")}));
    EXPECT_EQ(rebuilt.Hive(), RegistryHive::CurrentUser);
  }
}

TEST(UninstallerTest, MachineWideOnlyForTheLocalMachineHive) {
  struct Case {
    RegistryHive hive;
    bool writeRecord;
    bool machineWide;
  };
  // In the last case no record is written, so the hive in the row is not used and the answer must
  // be false.
  const Case cases[] = {
      {RegistryHive::LocalMachine, true, true},
      {RegistryHive::CurrentUser, true, false},
      {RegistryHive::Users, true, false},
      {RegistryHive::LocalMachine, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.writeRecord) {
      ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), dir.File("Uninstall.xml"), c.hive, "K", {}, {}, {}, {}));
    }
    EXPECT_EQ(Uninstaller::IsMachineWide(test::DiskFiles(), Internal(dir.Path())), c.machineWide) << static_cast<int>(c.hive);
  }
  // Without an installation folder there is no record to read, and the answer is false, not an
  // error.
  EXPECT_FALSE(Uninstaller::IsMachineWide(test::DiskFiles(), ""));
}

// The cleanup mode on a real folder: listed files and empty listed directories go, nested ones
// first; what is not listed, or lies outside the installation, stays.
TEST(UninstallerTest, RemovesListedItemsInsideTheInstallationOnly) {
  TempDir dir;
  const std::string install = Internal(dir.File("MP"));
  auto at = [&](const std::string& relative) { return JoinPath(install, relative); };
  WriteFileBytes(dir.File("MP/a.dat"), "a");
  WriteFileBytes(dir.File("MP/data/maps/m.map"), "m");
  WriteFileBytes(dir.File("MP/data2/unlisted.txt"), "stays");
  WriteFileBytes(dir.File("MP/PPF.xml"), "journal");
  WriteFileBytes(dir.File("outside.txt"), "never");
  fs::create_directories(dir.File("outside-dir"));
  // The removal needs a readable installation file in the folder, so one is written before it
  // runs.
  InstallationData installation;
  installation.SetFolder(install);
  installation.currentVersion = "600100";
  installation.patcherVersion = "3";
  ASSERT_TRUE(installation.Write(test::DiskFiles()));
  // missing.dat does not exist and must not stop the entries after it. The next two both name the
  // file outside, once by climbing out of the installation and once by its full path.
  const Paths files = {at("a.dat"), at("data\\maps\\m.map"), at("missing.dat"), at("..\\outside.txt"),
                       Internal(dir.File("outside.txt")), at("Uninstall.xml")};
  // data is listed before data\maps, so removing in list order would find data not yet empty.
  // data2 holds an unlisted file and has to stay.
  const Paths directories = {at("data"), at("data2"), at("data\\maps"), at("..\\outside-dir"),
                             Internal(dir.File("outside-dir")), install};
  ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), Native(at("Uninstall.xml")), RegistryHive::LocalMachine, "K", files, directories, {}, {}));

  bool cleaned = false;
  Uninstaller::RemoveInstallation(test::DiskFiles(), install, [&] { cleaned = true; });
  EXPECT_TRUE(cleaned);
  EXPECT_FALSE(fs::exists(dir.File("MP/a.dat")));
  EXPECT_FALSE(fs::exists(dir.File("MP/data")));
  EXPECT_FALSE(fs::exists(dir.File("MP/Uninstall.xml")));
  // The journal goes although the record does not list it.
  EXPECT_FALSE(fs::exists(dir.File("MP/PPF.xml")));
  EXPECT_EQ(test::ReadFileBytes(dir.File("MP/data2/unlisted.txt")), "stays");
  EXPECT_EQ(test::ReadFileBytes(dir.File("outside.txt")), "never");
  EXPECT_TRUE(fs::is_directory(dir.File("outside-dir")));
  // The installation folder is listed too, but it still holds data2 and stays.
  EXPECT_TRUE(fs::is_directory(dir.File("MP")));
}

#ifndef _WIN32  // Wine makes no symbolic links
// Links in the installation, planted by someone who can write to it: a listed path through a link
// is never followed (nor one that climbs out of the link's target with ".."), and a listed link is
// removed itself, never what it points to.
TEST(UninstallerTest, RemovalNeverFollowsALink) {
  TempDir dir;
  const std::string install = Internal(dir.File("MP"));
  auto at = [&](const std::string& relative) { return JoinPath(install, relative); };
  WriteFileBytes(dir.File("outside/sub/x"), "never");
  WriteFileBytes(dir.File("outside/x"), "never");
  WriteFileBytes(dir.File("outside/victim"), "never");
  fs::create_directories(dir.File("outside/sub/empty"));
  fs::create_directories(dir.File("MP"));
  // MP/link leads to outside/sub, so link\x is a file outside. The system would resolve link\..\x
  // to outside/x, although the text alone suggests a path inside MP.
  fs::create_directory_symlink(dir.File("outside/sub"), dir.File("MP/link"));
  fs::create_symlink(dir.File("outside/victim"), dir.File("MP/listed-link"));
  fs::create_directory_symlink(dir.File("outside/sub/empty"), dir.File("MP/listed-folder-link"));
  InstallationData installation;
  installation.SetFolder(install);
  installation.currentVersion = "600100";
  installation.patcherVersion = "3";
  ASSERT_TRUE(installation.Write(test::DiskFiles()));
  const Paths files = {at("link\\x"), at("link\\..\\x"), at("listed-link")};
  // Both entries lead to the same empty folder outside, which a removal that followed links could
  // delete.
  const Paths directories = {at("link\\empty"), at("listed-folder-link")};
  ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), Native(at("Uninstall.xml")), RegistryHive::LocalMachine, "K", files, directories, {}, {}));

  Uninstaller::RemoveInstallation(test::DiskFiles(), install, [] {});
  EXPECT_EQ(test::ReadFileBytes(dir.File("outside/sub/x")), "never");
  EXPECT_EQ(test::ReadFileBytes(dir.File("outside/x")), "never");
  EXPECT_EQ(test::ReadFileBytes(dir.File("outside/victim")), "never");
  EXPECT_TRUE(fs::is_directory(dir.File("outside/sub/empty")));
  // symlink_status asks about the link itself. A plain exists would follow it, and would also be
  // false for a link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("MP/listed-link"))));
  // This link is only part of listed paths and is not listed itself, so it stays.
  EXPECT_TRUE(fs::is_symlink(dir.File("MP/link")));
}
#endif

TEST(UninstallerTest, RemoveInstallationNeedsARegisteredReadableInstallation) {
  TempDir dir;
  WriteFileBytes(dir.File("a.dat"), "a");
  // The record is valid and lists a.dat, so nothing in it keeps the file from being removed.
  ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), dir.File("Uninstall.xml"), RegistryHive::LocalMachine, "K",
                             {Internal(dir.File("a.dat"))}, {}, {}, {}));
  bool cleaned = false;
  // No installation record: the read fails, and nothing is removed or cleaned.
  EXPECT_THROW(Uninstaller::RemoveInstallation(test::DiskFiles(), Internal(dir.Path()), [&] { cleaned = true; }), Exception);
  // No registered folder: nothing at all.
  Uninstaller::RemoveInstallation(test::DiskFiles(), "", [&] { cleaned = true; });
  // The callback must not run in either case, whether the call throws or returns quietly.
  EXPECT_FALSE(cleaned);
  EXPECT_TRUE(fs::exists(dir.File("a.dat")));
}

}  // namespace
}  // namespace twk
