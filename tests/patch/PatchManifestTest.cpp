#include "patch/PatchManifest.h"

#include <gtest/gtest.h>

#include "fakes/ErrorOf.h"
#include "fakes/TempDir.h"
#include "patch/PatchInfoFile.h"

namespace twk {
namespace {

using test::ErrorOf;
using test::ReadFileBytes;
using test::WriteFileBytes;

PatchManifest Example() {
  PatchManifest manifest;
  manifest.version = "600200";
  manifest.kind = PatchManifest::kPatchKind;
  manifest.baseVersion = "600100";
  manifest.hasManifest = true;
  manifest.files["bin\\game.dll"] = {12, Sha256Of("game")};
  manifest.files["data\\empty.txt"] = {0, Sha256Of("")};
  manifest.deltaSources["bin\\game.dll"] = {10, Sha256Of("old game")};
  manifest.archives["patch_1.dat"] = {345, Sha256Of("archive")};
  return manifest;
}

// What a description says survives writing and reading, and a reader that knows nothing of the
// additions sees the same lists and the same progress count as without them.
TEST(PatchManifestTest, WrittenAndReadBackBesideThePlainDescription) {
  test::TempDir dir;
  PatchInfoContent content;
  content.diffFiles = {{"bin\\game.dll", "patch_1.dat"}, {"bin\\other.dll", "patch_1.dat"}};
  content.newFiles = {{"data\\empty.txt", "patch_1.dat"}};
  content.deletedFiles = {"old.txt"};
  content.spaceRequirement = 1 << 20;
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("plain.xml"), content));
  content.manifest = Example();
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("full.xml"), content));

  PatchInfoFile plain, full;
  plain.Load(test::DiskFiles(), dir.File("plain.xml"));
  full.Load(test::DiskFiles(), dir.File("full.xml"));
  EXPECT_EQ(full.Manifest(), Example());
  EXPECT_EQ(plain.Manifest(), PatchManifest());
  EXPECT_EQ(full.CountChanges(), plain.CountChanges());
  EXPECT_EQ(full.GetSpaceRequirement(), 1 << 20);
  ASSERT_EQ(full.DiffFiles().size(), 2u);
  EXPECT_EQ(full.DiffFiles().front().path, "bin\\game.dll");
  ASSERT_NE(full.Manifest().FindDeltaSource("bin\\game.dll"), nullptr);
  EXPECT_EQ(full.Manifest().FindDeltaSource("bin\\other.dll"), nullptr);
  EXPECT_EQ(full.Manifest().FindFile("data\\empty.txt")->size, 0);
  EXPECT_EQ(full.Manifest().FindArchive("patch_1.dat")->sha256, Sha256Of("archive"));

  const std::string text = ReadFileBytes(dir.File("full.xml"));
  EXPECT_NE(text.find("<diff Path=\"bin\\game.dll\" File=\"patch_1.dat\" SourceSize=\"10\" SourceSha256=\"" +
                      Sha256Hex(Sha256Of("old game")) + "\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Version>600200</Version>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Kind>patch</Kind>"), std::string::npos) << text;
  EXPECT_NE(text.find("<BaseVersion>600100</BaseVersion>"), std::string::npos) << text;
  // An empty tree still has a manifest, which says so.
  content.manifest = PatchManifest();
  content.manifest.hasManifest = true;
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("empty.xml"), content));
  PatchInfoFile empty;
  empty.Load(test::DiskFiles(), dir.File("empty.xml"));
  EXPECT_TRUE(empty.Manifest().hasManifest);
  EXPECT_TRUE(empty.Manifest().files.empty());
}

TEST(PatchManifestTest, MalformedAdditionsFailTheLoad) {
  const std::string hash = Sha256Hex(Sha256Of("x"));
  struct Case {
    std::string inner;
    const char* message;
  };
  const Case cases[] = {
      {"<Manifest><file Path=\"a\" Size=\"1x\" Sha256=\"" + hash + "\"/></Manifest>",
       "Bad manifest entry in patch info file: Size \"1x\" of the file a"},
      {"<Manifest><file Path=\"a\" Size=\"-1\" Sha256=\"" + hash + "\"/></Manifest>",
       "Bad manifest entry in patch info file: Size \"-1\" of the file a"},
      {"<Manifest><file Path=\"a\" Size=\"1234567890123456789\" Sha256=\"" + hash + "\"/></Manifest>",
       "Bad manifest entry in patch info file: Size \"1234567890123456789\" of the file a"},
      {"<Manifest><file Path=\"a\" Size=\"1\" Sha256=\"abc\"/></Manifest>",
       "Bad manifest entry in patch info file: Sha256 \"abc\" of the file a"},
      {"<Manifest><file Path=\"a\"/></Manifest>", "Bad manifest entry in patch info file: the file a without Size and Sha256"},
      {"<Manifest><file Path=\"a\" Size=\"1\" Sha256=\"" + hash + "\"/><file Path=\"a\" Size=\"1\" Sha256=\"" + hash +
           "\"/></Manifest>",
       "Bad manifest entry in patch info file: the file a listed twice"},
      {"<Manifest><file Path=\"..\\x\" Size=\"1\" Sha256=\"" + hash + "\"/></Manifest>",
       "Unsafe path in patch info file: ..\\x"},
      {"<Manifest><file Path=\"C:\\x\" Size=\"1\" Sha256=\"" + hash + "\"/></Manifest>",
       "Unsafe path in patch info file: C:\\x"},
      {"<Archives><archive File=\"/etc/x\" Size=\"1\" Sha256=\"" + hash + "\"/></Archives>",
       "Unsafe path in patch info file: /etc/x"},
      {"<Archives><archive File=\"p.dat\" Sha256=\"" + hash + "\"/></Archives>",
       "Bad manifest entry in patch info file: Size \"\" of the archive p.dat"},
      {"<Kind>delta</Kind>", "Bad manifest entry in patch info file: the kind \"delta\""},
      {"<FileChanges><diff Path=\"a\" File=\"p.dat\" SourceSha256=\"" + hash + "\"/></FileChanges>",
       "Bad manifest entry in patch info file: SourceSize \"\" of the delta of a"},
      {"<FileChanges><diff Path=\"a\" File=\"p.dat\" SourceSize=\"3\" SourceSha256=\"" + hash +
           "\"/><diff Path=\"a\" File=\"p.dat\" SourceSize=\"3\" SourceSha256=\"" + hash + "\"/></FileChanges>",
       "Bad manifest entry in patch info file: a second delta of a"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    WriteFileBytes(dir.File("patchinfo.xml"), "<?xml version=\"1.0\"?>\n<HaldenRavuPatch>" + c.inner + "</HaldenRavuPatch>");
    PatchInfoFile info;
    EXPECT_EQ(ErrorOf([&] { info.Load(test::DiskFiles(), dir.File("patchinfo.xml")); }), c.message) << c.inner;
  }
}

}  // namespace
}  // namespace twk
