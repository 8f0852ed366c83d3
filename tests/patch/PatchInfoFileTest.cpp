#include "patch/PatchInfoFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/ErrorOf.h"
#include "fakes/TempDir.h"
#include "io/Exception.h"

namespace twk {
namespace {

using test::ErrorOf;
using test::ReadFileBytes;
using test::WriteFileBytes;

class PatchInfoFileTest : public ::testing::Test {
 protected:
  PatchInfoFile& LoadText(const std::string& xml) {
    WriteFileBytes(dir_.File("patchinfo.xml"), xml);
    info_.Load(dir_.File("patchinfo.xml"));
    info_.Rewind();
    return info_;
  }

  test::TempDir dir_;
  PatchInfoFile info_;
};

const char kExample[] = R"(<?xml version="1.0"?>
<SomeOtherRoot>
    <FileChanges>
        <diff Path="bin\game.dll" File="patch_1.dat"/>
        <other Path="not a diff"/>
        <!-- a comment is not an element -->
        <diff Path="bin\engine.dll" File="patch_2.dat"/>
        <new Path="data\extra.pak" File="patch_1.dat"/>
        <delete Path="data\old.pak"/>
        <delete/>
    </FileChanges>
    <FileChanges>
        <diff Path="second group is ignored" File="x"/>
    </FileChanges>
    <DirectoryChanges>
        <new Path="data\maps2"/>
        <delete Path="data\obsolete"/>
    </DirectoryChanges>
    <RegistryChanges>
        <delete Path="Old Value"/>
    </RegistryChanges>
    <RegistryHive>HKEY_CURRENT_USER</RegistryHive>
    <RegistryPath>SOFTWARE\Quillmark\Tarnwick</RegistryPath>
    <SpaceRequirement>  42</SpaceRequirement>
</SomeOtherRoot>
)";

TEST_F(PatchInfoFileTest, ReadsListsInOrderWhateverTheRootName) {
  PatchInfoFile& info = LoadText(kExample);
  std::string path = "x", archive = "y";
  ASSERT_TRUE(info.NextDiffFile(&path, &archive));
  EXPECT_EQ(path, "bin\\game.dll");
  EXPECT_EQ(archive, "patch_1.dat");
  ASSERT_TRUE(info.NextDiffFile(&path, &archive));
  EXPECT_EQ(path, "bin\\engine.dll");
  EXPECT_EQ(archive, "patch_2.dat");
  // At the end: false, and the outputs keep their values; again false until Rewind.
  EXPECT_FALSE(info.NextDiffFile(&path, &archive));
  EXPECT_FALSE(info.NextDiffFile(&path, &archive));
  EXPECT_EQ(path, "bin\\engine.dll");

  ASSERT_TRUE(info.NextNewFile(&path, &archive));
  EXPECT_EQ(path + "|" + archive, "data\\extra.pak|patch_1.dat");
  ASSERT_TRUE(info.NextDeletedFile(&path));
  EXPECT_EQ(path, "data\\old.pak");
  ASSERT_TRUE(info.NextDeletedFile(&path));
  EXPECT_EQ(path, "") << "a missing Path reads as empty";
  ASSERT_TRUE(info.NextNewDirectory(&path));
  EXPECT_EQ(path, "data\\maps2");
  ASSERT_TRUE(info.NextDeletedDirectory(&path));
  EXPECT_EQ(path, "data\\obsolete");
  ASSERT_TRUE(info.NextDeletedRegistryEntry(&path));
  EXPECT_EQ(path, "Old Value");
  EXPECT_FALSE(info.NextNewRegistryEntry(&path));
  EXPECT_FALSE(info.NextDeletedRegistryGroup(&path));
  EXPECT_FALSE(info.NextNewRegistryGroup(&path));

  // Six elements in the first FileChanges (the comment is none), two in DirectoryChanges.
  EXPECT_EQ(info.CountChanges(), 8);
  EXPECT_EQ(info.GetRegistryHive(), RegistryHive::CurrentUser);
  EXPECT_EQ(info.GetRegistryPath(), "SOFTWARE\\Quillmark\\Tarnwick");
  EXPECT_EQ(info.GetSpaceRequirement(), 42);

  info.Rewind();
  ASSERT_TRUE(info.NextDiffFile(&path, &archive));
  EXPECT_EQ(path, "bin\\game.dll");
}

TEST_F(PatchInfoFileTest, HeaderValuesAndTheirDefaults) {
  struct Case {
    const char* body;
    RegistryHive hive;
    const char* registryPath;
    int64_t space;
  };
  const Case cases[] = {
      {"", RegistryHive::LocalMachine, "", -1},
      {"<SpaceRequirement>abc</SpaceRequirement>", RegistryHive::LocalMachine, "", -1},
      {"<SpaceRequirement>123456789012x</SpaceRequirement>", RegistryHive::LocalMachine, "", 123456789012},
      {"<SpaceRequirement/><RegistryHive/><RegistryPath/>", RegistryHive::LocalMachine, "", -1},
      {"<RegistryHive>HKEY_USERS</RegistryHive><RegistryPath>S-1\\Key</RegistryPath>", RegistryHive::Users, "S-1\\Key", -1},
  };
  for (const Case& c : cases) {
    PatchInfoFile& info = LoadText(std::string("<R>") + c.body + "</R>");
    EXPECT_EQ(info.GetRegistryHive(), c.hive) << c.body;
    EXPECT_EQ(info.GetRegistryPath(), c.registryPath) << c.body;
    EXPECT_EQ(info.GetSpaceRequirement(), c.space) << c.body;
    EXPECT_EQ(info.CountChanges(), 0);
  }
  // A document without any element: every list empty.
  PatchInfoFile& info = LoadText("<?xml version=\"1.0\"?>");
  std::string path;
  EXPECT_FALSE(info.NextDeletedFile(&path));
}

TEST_F(PatchInfoFileTest, LoadFailures) {
  struct Case {
    const char* xml;
    const char* message;
  };
  const Case cases[] = {
      {"<R><FileChanges></R>", "Failed to load patch info file."},
      {"", "Failed to load patch info file."},
      {"<R><RegistryHive>HKEY_CLASSES_ROOT</RegistryHive></R>", "Hive not recognized"},
      {"<R><RegistryHive>hkey_local_machine</RegistryHive></R>", "Hive not recognized"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { LoadText(c.xml); }), c.message) << c.xml;
    std::string path;
    EXPECT_FALSE(info_.NextDiffFile(&path, &path)) << "nothing usable after a failed load";
  }
  EXPECT_EQ(ErrorOf([&] { info_.Load(dir_.File("missing.xml")); }), "Failed to load patch info file.");
}

TEST_F(PatchInfoFileTest, ReloadDropsTheOldDocumentsCursors) {
  LoadText(kExample);
  std::string path, archive;
  WriteFileBytes(dir_.File("other.xml"), "<R><FileChanges><diff Path=\"p\" File=\"f\"/></FileChanges></R>");
  info_.Load(dir_.File("other.xml"));
  EXPECT_FALSE(info_.NextDiffFile(&path, &archive)) << "lists wait for Rewind";
  info_.Rewind();
  ASSERT_TRUE(info_.NextDiffFile(&path, &archive));
  EXPECT_EQ(path, "p");
  EXPECT_EQ(info_.GetRegistryHive(), RegistryHive::LocalMachine);
  EXPECT_EQ(info_.GetSpaceRequirement(), -1);
}

TEST_F(PatchInfoFileTest, WriteRoundTripsThroughLoad) {
  PatchInfoContent content;
  content.diffFiles = {{"bin\\game.dll", "patch_1.dat"}};
  content.newFiles = {{"data\\extra.pak", "patch_2.dat"}, {"a b & <c>.txt", "patch_2.dat"}};
  content.deletedFiles = {"data\\old.pak"};
  content.deletedDirectories = {"data\\obsolete"};
  content.newDirectories = {"data\\maps2"};
  content.newRegistryGroups = {"Group"};
  content.hive = RegistryHive::Users;
  content.registryPath = "S-1-22-1-1000\\SOFTWARE\\Quillmark\\Tarnwick";
  content.spaceRequirement = 1234567890123;
  const std::string file = dir_.File("written.xml");
  ASSERT_TRUE(WritePatchDescription(file, content));
  const std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<HaldenRavuPatch>\n    <FileChanges>\n        <diff ", 0), 0u) << text;

  info_.Load(file);
  info_.Rewind();
  std::string path, archive;
  ASSERT_TRUE(info_.NextDiffFile(&path, &archive));
  EXPECT_EQ(path + "|" + archive, "bin\\game.dll|patch_1.dat");
  ASSERT_TRUE(info_.NextNewFile(&path, &archive));
  ASSERT_TRUE(info_.NextNewFile(&path, &archive));
  EXPECT_EQ(path, "a b & <c>.txt");
  ASSERT_TRUE(info_.NextDeletedDirectory(&path));
  EXPECT_EQ(path, "data\\obsolete");
  ASSERT_TRUE(info_.NextNewRegistryGroup(&path));
  EXPECT_EQ(path, "Group");
  EXPECT_EQ(info_.CountChanges(), 6);
  EXPECT_EQ(info_.GetRegistryHive(), RegistryHive::Users);
  EXPECT_EQ(info_.GetRegistryPath(), content.registryPath);
  EXPECT_EQ(info_.GetSpaceRequirement(), 1234567890123);
}

TEST_F(PatchInfoFileTest, WritePatchInfoWritesTheRecordForm) {
  const std::string file = dir_.File("Uninstall.xml");
  WriteFileBytes(file, "an older record");
  ASSERT_TRUE(WritePatchInfo(file, RegistryHive::LocalMachine, "SOFTWARE\\Quillmark\\Tarnwick", {"a.txt", "b\\c.txt"},
                             {"b"}, {}, {}));
  EXPECT_EQ(ReadFileBytes(file),
            "<?xml version=\"1.0\"?>\n"
            "<HaldenRavuPatch>\n"
            "    <FileChanges>\n"
            "        <new Path=\"a.txt\"/>\n"
            "        <new Path=\"b\\c.txt\"/>\n"
            "    </FileChanges>\n"
            "    <DirectoryChanges>\n"
            "        <new Path=\"b\"/>\n"
            "    </DirectoryChanges>\n"
            "    <RegistryChanges/>\n"
            "    <RegistryGroupChanges/>\n"
            "    <RegistryHive>HKEY_LOCAL_MACHINE</RegistryHive>\n"
            "    <RegistryPath>SOFTWARE\\Quillmark\\Tarnwick</RegistryPath>\n"
            "</HaldenRavuPatch>\n");

  WriteFileBytes(file, "kept");
  EXPECT_EQ(ErrorOf([&] { (void)WritePatchInfo(file, RegistryHive::None, "", {}, {}, {}, {}); }), "Hive not supported");
  EXPECT_EQ(ReadFileBytes(file), "kept");
  EXPECT_FALSE(WritePatchInfo(dir_.File("no/such/folder/x.xml"), RegistryHive::LocalMachine, "", {}, {}, {}, {}));
}

TEST_F(PatchInfoFileTest, CheckPathsConfinedRefusesEscapingPaths) {
  struct Case {
    const char* entry;
    bool safe;
  };
  const Case cases[] = {
      {"<FileChanges><diff Path=\"bin\\a.dll\" File=\"patch_1.dat\"/></FileChanges>", true},
      {"<FileChanges><diff Path=\"..\\..\\evil.dll\" File=\"patch_1.dat\"/></FileChanges>", false},
      {"<FileChanges><new Path=\"a.txt\" File=\"C:\\patch_1.dat\"/></FileChanges>", false},
      {"<FileChanges><delete Path=\"/etc/passwd\"/></FileChanges>", false},
      {"<FileChanges><delete/></FileChanges>", false},
      {"<DirectoryChanges><delete Path=\"data\\..\"/></DirectoryChanges>", false},
      {"<DirectoryChanges><new Path=\"a/../../b\"/></DirectoryChanges>", false},
      {"<RegistryChanges><delete Path=\"..\\not a file path\"/></RegistryChanges>", true},
  };
  for (const Case& c : cases) {
    PatchInfoFile& info = LoadText(std::string("<R>") + c.entry + "</R>");
    std::string error = ErrorOf([&] { info.CheckPathsConfined(); });
    EXPECT_EQ(error.empty(), c.safe) << c.entry << ": " << error;
    if (!c.safe) {
      EXPECT_EQ(error.rfind("Unsafe path in patch info file: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace twk
