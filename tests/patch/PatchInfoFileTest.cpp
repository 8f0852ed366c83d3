/*
 * Checks how a patch description in XML is loaded, validated and written. Most tests put a small
 * document into a temporary folder, load it into one shared PatchInfoFile and compare its lists
 * and header values. Because that object is reused, the tests also show that a load starts from
 * nothing: values of an earlier document survive neither a successful nor a failed load. Loading
 * has a confined form, which refuses paths that leave their folder, and an unchecked form, which
 * takes them as they are. The writer tests compare exact text or read the result back through the
 * loader.
 */
#include "patch/PatchInfoFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/Exception.h"
#include "fakes/ErrorOf.h"
#include "fakes/SystemErrors.h"
#include "fakes/TempDir.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using test::ErrorOf;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Holds one PatchInfoFile for the whole test, so consecutive loads act on the same object.
class PatchInfoFileTest : public ::testing::Test {
 protected:
  // Checks paths unless told otherwise. The returned reference is the fixture's own object, so a
  // later call changes what an earlier result shows.
  PatchInfoFile& LoadText(const std::string& xml, PatchInfoPaths paths = PatchInfoPaths::Confined) {
    WriteFileBytes(dir_.File("patchinfo.xml"), xml);
    info_.Load(test::DiskFiles(), dir_.File("patchinfo.xml"), paths);
    return info_;
  }

  test::TempDir dir_;
  PatchInfoFile info_;
};

// A raw string, so the backslashes in the paths are single ones here and doubled in the
// expectations below. The odd root name, the unknown element, the comment and the second
// FileChanges are there to be passed over.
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
  // The example holds an entry without Path, which only the unchecked form lets through.
  PatchInfoFile& info = LoadText(kExample, PatchInfoPaths::Unchecked);
  EXPECT_EQ(info.DiffFiles(), (std::vector<PatchInfoFileEntry>{{"bin\\game.dll", "patch_1.dat"},
                                                               {"bin\\engine.dll", "patch_2.dat"}}));
  EXPECT_EQ(info.NewFiles(), (std::vector<PatchInfoFileEntry>{{"data\\extra.pak", "patch_1.dat"}}));
  // A missing Path reads as empty.
  EXPECT_EQ(info.DeletedFiles(), (std::vector<std::string>{"data\\old.pak", ""}));
  EXPECT_EQ(info.NewDirectories(), (std::vector<std::string>{"data\\maps2"}));
  EXPECT_EQ(info.DeletedDirectories(), (std::vector<std::string>{"data\\obsolete"}));
  EXPECT_EQ(info.DeletedRegistryEntries(), (std::vector<std::string>{"Old Value"}));
  EXPECT_TRUE(info.NewRegistryEntries().empty());
  EXPECT_TRUE(info.DeletedRegistryGroups().empty());
  EXPECT_TRUE(info.NewRegistryGroups().empty());
  // patch_1.dat serves both a diff and a new file but is named once, so a caller can fetch each
  // archive a single time.
  EXPECT_EQ(info.ArchiveNames(), (std::vector<std::string>{"patch_1.dat", "patch_2.dat"}));

  // Six elements in the first FileChanges (the comment is none), two in DirectoryChanges.
  EXPECT_EQ(info.CountChanges(), 8);
  EXPECT_EQ(info.GetRegistryHive(), RegistryHive::CurrentUser);
  EXPECT_EQ(info.GetRegistryPath(), "SOFTWARE\\Quillmark\\Tarnwick");
  EXPECT_EQ(info.GetSpaceRequirement(), 42);
}

// Texts are read as they always were: blanks around a value dropped, inner runs made one blank.
// Attribute values stay as written.
TEST_F(PatchInfoFileTest, TextValuesAreTrimmedAndCondensed) {
  PatchInfoFile& info = LoadText(
      "<R>\n  <RegistryHive>\n    HKEY_CURRENT_USER\n  </RegistryHive>\n"
      "  <RegistryPath>  SOFTWARE\\Quillmark \t\n  Games  </RegistryPath>\n"
      "  <SpaceRequirement>\n 42 \n</SpaceRequirement>\n"
      "  <FileChanges><new Path=\"a  b.txt\" File=\"patch_1.dat\"/></FileChanges>\n</R>");
  EXPECT_EQ(info.GetRegistryHive(), RegistryHive::CurrentUser);
  // The blank, tab, line break and two blanks between the words become a single blank.
  EXPECT_EQ(info.GetRegistryPath(), "SOFTWARE\\Quillmark Games");
  EXPECT_EQ(info.GetSpaceRequirement(), 42);
  // Condensing an attribute would name a different file, so both blanks must survive.
  EXPECT_EQ(info.NewFiles().at(0).path, "a  b.txt");
}

TEST_F(PatchInfoFileTest, HeaderValuesAndTheirDefaults) {
  struct Case {
    const char* body;
    RegistryHive hive;
    const char* registryPath;
    int64_t space;
  };
  // An absent element and an empty one give the same defaults: local machine, empty path and -1
  // for unknown space. Digits are read up to the first other character, so "123456789012x" gives
  // 123456789012, which needs 64 bits, while "abc" has no digits and gives -1.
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
  EXPECT_TRUE(info.DeletedFiles().empty());
  EXPECT_EQ(info.CountChanges(), 0);
}

TEST_F(PatchInfoFileTest, LoadFailures) {
  struct Case {
    const char* xml;
    const char* message;
  };
  // Hive names must match in letter case too, so the lower-case spelling of a known hive is
  // refused like an unsupported one.
  const Case cases[] = {
      {"<R><FileChanges></R>", "Failed to load patch info file."},
      {"", "Failed to load patch info file."},
      {"<R><RegistryHive>HKEY_CLASSES_ROOT</RegistryHive></R>", "Hive not recognized"},
      {"<R><RegistryHive>hkey_local_machine</RegistryHive></R>", "Hive not recognized"},
  };
  for (const Case& c : cases) {
    // Fills the object first, since empty lists after the failure would otherwise prove nothing.
    LoadText(kExample, PatchInfoPaths::Unchecked);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // file-specific rest open.
    EXPECT_EQ(ErrorOf([&] { LoadText(c.xml); }).rfind(c.message, 0), 0u) << c.xml;
    EXPECT_TRUE(info_.DiffFiles().empty()) << "nothing usable after a failed load";
    EXPECT_EQ(info_.CountChanges(), 0);
  }
  EXPECT_EQ(ErrorOf([&] { LoadText(""); }),
            "Failed to load patch info file. " + ShownPath(dir_.File("patchinfo.xml")) + ": not well-formed XML (XML_ERROR_EMPTY_DOCUMENT at line 0)");
  // Caught by hand because the cause and the full description are needed here, not just the
  // message text.
  try {
    info_.Load(test::DiskFiles(), dir_.File("missing.xml"));
    // Without this the test would pass silently if no exception came.
    ADD_FAILURE() << "loaded a missing file";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to load patch info file. " + ShownPath(dir_.File("missing.xml")) + " is missing.");
    EXPECT_EQ(e.Cause().kind, SystemErrorKind::NotFound);
    // Message leaves out the system's reason; Describe appends it in parentheses.
    EXPECT_EQ(e.Describe(), e.Message() + " (" + test::MissingFileReason() + ")");
  }
}

TEST_F(PatchInfoFileTest, ReloadReplacesEverything) {
  LoadText(kExample, PatchInfoPaths::Unchecked);
  WriteFileBytes(dir_.File("other.xml"), "<R><FileChanges><diff Path=\"p\" File=\"f\"/></FileChanges></R>");
  // The second document has neither a hive nor a space requirement, so the old values would remain
  // if Load only overwrote what it finds.
  info_.Load(test::DiskFiles(), dir_.File("other.xml"));
  EXPECT_EQ(info_.DiffFiles(), (std::vector<PatchInfoFileEntry>{{"p", "f"}}));
  EXPECT_TRUE(info_.NewFiles().empty());
  EXPECT_EQ(info_.CountChanges(), 1);
  EXPECT_EQ(info_.GetRegistryHive(), RegistryHive::LocalMachine);
  EXPECT_EQ(info_.GetSpaceRequirement(), -1);
}

TEST_F(PatchInfoFileTest, WriteRoundTripsThroughLoad) {
  PatchInfoContent content;
  content.diffFiles = {{"bin\\game.dll", "patch_1.dat"}};
  // The blanks, the ampersand and the angle brackets must be escaped in the XML and come back
  // unchanged.
  content.newFiles = {{"data\\extra.pak", "patch_2.dat"}, {"a b & <c>.txt", "patch_2.dat"}};
  content.deletedFiles = {"data\\old.pak"};
  content.deletedDirectories = {"data\\obsolete"};
  content.newDirectories = {"data\\maps2"};
  content.newRegistryGroups = {"Group"};
  content.hive = RegistryHive::Users;
  content.registryPath = "S-1-22-1-1000\\SOFTWARE\\Quillmark\\Tarnwick";
  // Too large for 32 bits, so a narrower type anywhere on the way out or back would change it.
  content.spaceRequirement = 1234567890123;
  const std::string file = dir_.File("written.xml");
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), file, content));
  const std::string text = ReadFileBytes(file);
  // Fixes the declaration, root name, indentation and the place of diff entries, which reading
  // back would not notice since the loader accepts any root name.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<HaldenRavuPatch>\n    <FileChanges>\n        <diff ", 0), 0u) << text;

  info_.Load(test::DiskFiles(), file);
  EXPECT_EQ(info_.DiffFiles(), content.diffFiles);
  EXPECT_EQ(info_.NewFiles(), content.newFiles);
  EXPECT_EQ(info_.DeletedFiles(), content.deletedFiles);
  EXPECT_EQ(info_.DeletedDirectories(), content.deletedDirectories);
  EXPECT_EQ(info_.NewDirectories(), content.newDirectories);
  EXPECT_EQ(info_.NewRegistryGroups(), content.newRegistryGroups);
  // One diff, two new and one deleted file plus two directories make 6; the registry group is not
  // counted.
  EXPECT_EQ(info_.CountChanges(), 6);
  EXPECT_EQ(info_.GetRegistryHive(), RegistryHive::Users);
  EXPECT_EQ(info_.GetRegistryPath(), content.registryPath);
  EXPECT_EQ(info_.GetSpaceRequirement(), 1234567890123);
}

TEST_F(PatchInfoFileTest, WritePatchInfoWritesTheRecordForm) {
  const std::string file = dir_.File("Uninstall.xml");
  WriteFileBytes(file, "an older record");
  // The lists are files, directories, registry entries and registry groups, in that order. The
  // older text has to be replaced completely.
  ASSERT_TRUE(WritePatchInfo(test::DiskFiles(), file, RegistryHive::LocalMachine, "SOFTWARE\\Quillmark\\Tarnwick", {"a.txt", "b\\c.txt"},
                             {"b"}, {}, {}));
  // Empty registry lists still get their elements, and there is no SpaceRequirement. The new
  // entries carry no File attribute, which the confined load refuses, so such a record has to be
  // read with the unchecked form.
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
  // The hive is checked before the file is opened for writing, so a refused call leaves the
  // existing record as it was.
  EXPECT_EQ(ErrorOf([&] { (void)WritePatchInfo(test::DiskFiles(), file, RegistryHive::None, "", {}, {}, {}, {}); }), "Hive not supported");
  EXPECT_EQ(ReadFileBytes(file), "kept");
  // An unwritable target is reported by the return value, not by an exception, so callers must
  // look at both.
  EXPECT_FALSE(WritePatchInfo(test::DiskFiles(), dir_.File("no/such/folder/x.xml"), RegistryHive::LocalMachine, "", {}, {}, {}, {}));
}

// Every path a description carries is checked when it is loaded, so that nobody (the download
// list, the applier, the uninstall record) can use one that leaves its folder.
TEST_F(PatchInfoFileTest, LoadRefusesEscapingPaths) {
  struct Case {
    const char* entry;
    bool safe;
  };
  // Both slash styles, drive letters and leading separators are covered, in Path as well as File,
  // and registry names follow the same rule. "data\.." is refused although it ends at the folder
  // itself, and a missing Path or File counts as a bad path, not as an absent one.
  const Case cases[] = {
      {"<FileChanges><diff Path=\"bin\\a.dll\" File=\"patch_1.dat\"/></FileChanges>", true},
      {"<FileChanges><diff Path=\"..\\..\\evil.dll\" File=\"patch_1.dat\"/></FileChanges>", false},
      {"<FileChanges><diff Path=\"a.dll\" File=\"..\\..\\x.dat\"/></FileChanges>", false},
      {"<FileChanges><new Path=\"a.txt\" File=\"C:\\patch_1.dat\"/></FileChanges>", false},
      {"<FileChanges><new Path=\"a.txt\"/></FileChanges>", false},
      {"<FileChanges><delete Path=\"/etc/passwd\"/></FileChanges>", false},
      {"<FileChanges><delete/></FileChanges>", false},
      {"<DirectoryChanges><delete Path=\"data\\..\"/></DirectoryChanges>", false},
      {"<DirectoryChanges><new Path=\"a/../../b\"/></DirectoryChanges>", false},
      {"<RegistryChanges><delete Path=\"..\\outside the key\"/></RegistryChanges>", false},
      {"<RegistryGroupChanges><new Path=\"\\Root\"/></RegistryGroupChanges>", false},
      {"<RegistryChanges><new Path=\"Install Dir\"/></RegistryChanges>", true},
      // Entries of other names and later groups are not part of the description.
      {"<FileChanges><other Path=\"..\\x\"/></FileChanges><FileChanges><delete Path=\"..\\x\"/></FileChanges>", true},
  };
  for (const Case& c : cases) {
    const std::string xml = std::string("<R>") + c.entry + "</R>";
    std::string error = ErrorOf([&] { LoadText(xml); });
    // An empty error text means the load succeeded, so this one comparison covers accepted and
    // refused documents.
    EXPECT_EQ(error.empty(), c.safe) << c.entry << ": " << error;
    if (!c.safe) {
      EXPECT_EQ(error.rfind("Unsafe path in patch info file: ", 0), 0u);
      // The first case has just loaded a diff entry into the same object, so the lists are empty
      // here only if the refused load cleared them.
      EXPECT_TRUE(info_.DeletedFiles().empty() && info_.DiffFiles().empty() && info_.NewFiles().empty());
      // Loading the same text unchecked shows that the path was the sole reason for the refusal.
      EXPECT_EQ(ErrorOf([&] { LoadText(xml, PatchInfoPaths::Unchecked); }), "") << "the record form takes it";
    }
  }
}

}  // namespace
}  // namespace twk
