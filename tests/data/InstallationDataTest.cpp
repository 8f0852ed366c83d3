#include "data/InstallationData.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The children are pasted in unescaped, so a caller must pass complete elements and can also pass
// malformed ones on purpose.
std::string RecordXml(const std::string& children) {
  return "<?xml version=\"1.0\"?>\n<InstallationData>\n" + children + "</InstallationData>\n";
}

// The message of the Exception that reading contents throws, or "" when it reads.
std::string ReadError(const TempDir& dir, const std::string& contents, InstallationData* data) {
  WriteFileBytes(dir.File("InstallationData.xml"), contents);
  try {
    data->Read(test::DiskFiles(), dir.Path());
  } catch (const Exception& e) {
    // The first sentence: what failed; the rest names the file and why (UnreadableFilesFailToLoad).
    return e.Message().substr(0, e.Message().find('.') + 1);
  }
  return "";
}

TEST(InstallationDataTest, WritesTheStandardLayoutWithMapOrderAndTrailingComma) {
  TempDir dir;
  InstallationData data;
  data.SetFolder(dir.Path());
  data.currentVersion = "590000";
  data.SetPatcherVersion(3);
  data.eulaVersion = "2";
  data.pbEulaVersion = "";
  data.installedHashes = {{"b", "d2"}, {"a", "d1"}};
  ASSERT_TRUE(data.Write(test::DiskFiles()));
  EXPECT_EQ(ReadFileBytes(dir.File("InstallationData.xml")),
            "<?xml version=\"1.0\"?>\n"
            "<InstallationData>\n"
            "    <CurrentVersion>590000</CurrentVersion>\n"
            "    <PatcherVersion>3</PatcherVersion>\n"
            "    <EulaVersion>2</EulaVersion>\n"
            "    <PbEulaVersion/>\n"
            "    <InstalledHashes>a,d1,b,d2,</InstalledHashes>\n"
            "</InstallationData>\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("InstallationData.xml.new")));
}

TEST(InstallationDataTest, RoundTripAndReadRules) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string children;
    const char* error;
    const char* eula;
    const char* pbEula;
    std::map<std::string, std::string> hashes;
  };
  // The hash text is split at commas, empty pieces are dropped and the rest are taken in pairs.
  // For ",,a,d1,,b,d2,c" that leaves a, d1, b, d2, c: two pairs and a lone c, which is ignored.
  // The current and patcher versions are required, while a missing or empty licence version
  // becomes "0".
  const Case cases[] = {
      {"full record", "<CurrentVersion>590000</CurrentVersion><PatcherVersion>3</PatcherVersion>"
                      "<EulaVersion>4</EulaVersion><PbEulaVersion>5</PbEulaVersion>"
                      "<InstalledHashes>b,d2,a,d1,</InstalledHashes>",
       "", "4", "5", {{"a", "d1"}, {"b", "d2"}}},
      {"empty pieces dropped, odd last piece ignored",
       "<CurrentVersion>1</CurrentVersion><PatcherVersion>3</PatcherVersion>"
       "<InstalledHashes>,,a,d1,,b,d2,c</InstalledHashes>",
       "", "0", "0", {{"a", "d1"}, {"b", "d2"}}},
      {"later pair replaces earlier", "<CurrentVersion>1</CurrentVersion><PatcherVersion>3</PatcherVersion>"
                                      "<InstalledHashes>a,x,a,y</InstalledHashes>",
       "", "0", "0", {{"a", "y"}}},
      // Written back, " a" would begin the text and lose its blank: the record would change.
      {"blanks at the edges of pieces are no part of them",
       "<CurrentVersion>1</CurrentVersion><PatcherVersion>3</PatcherVersion>"
       "<InstalledHashes>z,d0, a ,d1 , ,b c,d2</InstalledHashes>",
       "", "0", "0", {{"a", "d1"}, {"b c", "d2"}, {"z", "d0"}}},
      {"empty licence marker reads as 0", "<CurrentVersion>1</CurrentVersion><PatcherVersion>3</PatcherVersion>"
                                          "<EulaVersion/>",
       "", "0", "0", {}},
      {"empty current version", "<CurrentVersion/><PatcherVersion>3</PatcherVersion>",
       "Failed to read InstallationData file.", "", "", {}},
      {"missing patcher version", "<CurrentVersion>1</CurrentVersion>", "Failed to read InstallationData file.", "", "", {}},
  };
  // All cases overwrite the same file, but each gets a new InstallationData, so no field can carry
  // over from the case before.
  for (const Case& c : cases) {
    InstallationData data;
    EXPECT_EQ(ReadError(dir, RecordXml(c.children), &data), c.error) << c.name;
    // Failing cases list no expected fields, so only their message is compared.
    if (*c.error != '\0') continue;
    EXPECT_EQ(data.eulaVersion, c.eula) << c.name;
    EXPECT_EQ(data.pbEulaVersion, c.pbEula) << c.name;
    EXPECT_EQ(data.installedHashes, c.hashes) << c.name;
    // What was read is written and read back the same.
    const std::string written = data.ToXml();
    InstallationData again;
    EXPECT_EQ(ReadError(dir, written, &again), "") << c.name;
    // The texts are compared after one pass through the reader, because the first input may hold
    // blanks or dropped pieces that ToXml does not reproduce.
    EXPECT_EQ(again.ToXml(), written) << c.name;
  }
}

TEST(InstallationDataTest, FieldsReadBeforeAFailureStaySet) {
  TempDir dir;
  InstallationData data;
  EXPECT_EQ(ReadError(dir, RecordXml("<CurrentVersion>590000</CurrentVersion>"), &data),
            "Failed to read InstallationData file.");
  // Read fills the object as it goes and does not roll back, so a caller that catches the
  // Exception holds a partly filled record.
  EXPECT_EQ(data.currentVersion, "590000");
  // The folder given to Read is remembered even though the read failed.
  EXPECT_EQ(data.FilePath(), JoinPath(dir.Path(), "InstallationData.xml"));
}

TEST(InstallationDataTest, UnreadableFilesFailToLoad) {
  TempDir dir;
  for (const char* contents : {"", "<InstallationData><CurrentVersion>1</Current", "not xml at all"}) {
    InstallationData data;
    EXPECT_EQ(ReadError(dir, contents, &data), "Failed to load InstallationData file.") << contents;
  }
  InstallationData missing;
  try {
    missing.Read(test::DiskFiles(), dir.File("nowhere"));
    ADD_FAILURE() << "read a missing record";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to load InstallationData file. " + ShownPath(missing.FilePath()) + " is missing.");
    EXPECT_EQ(e.Cause().kind, SystemErrorKind::NotFound) << e.Describe();
  }
  InstallationData broken;
  WriteFileBytes(dir.File("InstallationData.xml"), "not xml at all");
  try {
    broken.Read(test::DiskFiles(), dir.Path());
    ADD_FAILURE() << "read a broken record";
  } catch (const Exception& e) {
    const std::string start =
        "Failed to load InstallationData file. " + ShownPath(broken.FilePath()) + ": not well-formed XML (";
    EXPECT_EQ(e.Message().rfind(start, 0), 0u) << e.Message();
  }
}

// A record written by another tool, with its values on lines of their own, reads as the same
// record: blanks around a text are dropped and inner runs become one blank.
TEST(InstallationDataTest, ValuesOnLinesOfTheirOwnReadAsWritten) {
  TempDir dir;
  InstallationData data;
  EXPECT_EQ(ReadError(dir,
                      RecordXml("  <CurrentVersion>\n        600100\n    </CurrentVersion>\n"
                                "  <PatcherVersion>\r\n\t3\r\n  </PatcherVersion>\n"
                                "  <EulaVersion>\n  </EulaVersion>\n"
                                "  <InstalledHashes>\n    a,d1,\n    b,d2,\n  </InstalledHashes>\n"),
                      &data),
            "");
  EXPECT_EQ(data.currentVersion, "600100");
  EXPECT_EQ(data.patcherVersion, "3");
  EXPECT_EQ(data.eulaVersion, "0") << "a text of blanks only is no text";
  // The line break before b became a blank, which is no part of the name.
  EXPECT_EQ(data.installedHashes, (std::map<std::string, std::string>{{"a", "d1"}, {"b", "d2"}}));
}

TEST(InstallationDataTest, AnyRootNameIsAccepted) {
  TempDir dir;
  InstallationData data;
  EXPECT_EQ(ReadError(dir, "<Other><CurrentVersion>7</CurrentVersion><PatcherVersion>2.5</PatcherVersion></Other>", &data),
            "");
  EXPECT_EQ(data.currentVersion, "7");
  EXPECT_EQ(data.patcherVersion, "2.5");
}

TEST(InstallationDataTest, WrittenRecordReadsBackAndEmptyCurrentVersionDoesNot) {
  TempDir dir;
  InstallationData written;
  written.SetFolder(dir.Path());
  written.currentVersion = "-1";
  written.SetPatcherVersion(3);
  written.installedHashes = {{"core", "abc"}};
  ASSERT_TRUE(written.Write(test::DiskFiles()));
  InstallationData read;
  read.Read(test::DiskFiles(), dir.Path());
  EXPECT_EQ(read.currentVersion, "-1");
  EXPECT_EQ(read.patcherVersion, "3");
  EXPECT_EQ(read.eulaVersion, "0");
  EXPECT_EQ(read.installedHashes, written.installedHashes);

  written.currentVersion = "";
  ASSERT_TRUE(written.Write(test::DiskFiles()));
  EXPECT_THROW(read.Read(test::DiskFiles(), dir.Path()), Exception);
}

TEST(InstallationDataTest, PatcherVersionFormatting) {
  // The number is shortened to six significant digits, so 1234567 becomes 1.23457e+06, while 3.0
  // loses its point and becomes 3.
  const std::pair<float, const char*> cases[] = {{3.0f, "3"}, {2.5f, "2.5"}, {0.1f, "0.1"}, {1234567.0f, "1.23457e+06"}};
  for (const auto& [number, text] : cases) {
    InstallationData data;
    data.SetPatcherVersion(number);
    EXPECT_EQ(data.patcherVersion, text);
  }
}

TEST(InstallationDataTest, FailedWriteKeepsTheOldRecordAndReportsIt) {
  TempDir dir;
  InstallationData data;
  data.SetFolder(dir.File("missing-folder"));
  data.currentVersion = "1";
  EXPECT_FALSE(data.Write(test::DiskFiles()));

  data.SetFolder(dir.Path());
  data.patcherVersion = "3";
  ASSERT_TRUE(data.Write(test::DiskFiles()));
  const std::string before = ReadFileBytes(dir.File("InstallationData.xml"));
  // A folder where the temporary file must go makes the replacement fail before it starts.
  std::filesystem::create_directory(dir.File("InstallationData.xml.new"));
  data.currentVersion = "2";
  EXPECT_FALSE(data.Write(test::DiskFiles()));
  EXPECT_EQ(ReadFileBytes(dir.File("InstallationData.xml")), before);
}

}  // namespace
}  // namespace twk
