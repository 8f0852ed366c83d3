#include "patch/CompleteBuild.h"

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "io/Path.h"

namespace twk {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The build's description is parsed from the bytes its check returns (the ones whose signature
// it checked), not read again from the file, which may have changed since.
TEST(CompleteBuildTest, TheDescriptionIsParsedFromTheBytesItsCheckReturns) {
  TempDir dir;
  auto describe = [](const std::string& path) {
    PatchInfoContent content;
    content.newFiles = {{path, "build_1.dat"}};
    content.manifest.hasManifest = true;
    content.manifest.files[path] = FileIdentity{4, {}};
    return content;
  };
  WriteFileBytes(dir.File("published/.keep"), "");
  ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("published/patchinfo.xml"), describe("checked.txt")));
  const std::string fetched = JoinPath(dir.File("work"), "patchinfo.xml");
  CompleteBuild build(test::DiskFiles(), nullptr, "file://" + dir.File("published"), dir.File("work"), nullptr, [&](const std::string& path) {
    EXPECT_EQ(path, fetched);
    const std::string checked = ReadFileBytes(dir.File("work/patchinfo.xml"));
    // Swapped after the check, as another process with access to the working folder could.
    EXPECT_TRUE(WritePatchDescription(test::DiskFiles(), path, describe("swapped.txt")));
    return checked;
  });
  const PatchManifest* found = nullptr;
  try {
    found = &build.Manifest();
  } catch (const Exception& e) {
    FAIL() << e.Message();
  }
  const PatchManifest& manifest = *found;
  EXPECT_NE(manifest.FindFile("checked.txt"), nullptr);
  EXPECT_EQ(manifest.FindFile("swapped.txt"), nullptr);
}

}  // namespace
}  // namespace twk
