// twk-mkpatch.exe as a publisher on Windows runs it: from a folder of its own with xdelta3.exe
// beside it, nothing of the kind on PATH, and paths in the system's own form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "platform/Platform.h"
#include "platform/ProcessLauncher.h"

namespace twk {
namespace {

using test::FsPath;
using test::TempDir;
using test::WriteFileBytes;

TEST(WindowsPublisherTest, TwkMkpatchFindsXdelta3BesideItselfAndShowsWindowsPaths) {
  const std::string xdelta3 = DefaultPlatform().processes->FindProgram("xdelta3");
  ASSERT_FALSE(xdelta3.empty()) << "xdelta3.exe is not on PATH (scripts/test.sh puts the peers there)";
  TempDir dir;
  std::filesystem::create_directories(FsPath(dir.File("tools")));
  const std::string tool = dir.File("tools") + "\\twk-mkpatch.exe";
  std::filesystem::copy_file(FsPath(TWK_MKPATCH_PATH), FsPath(tool));
  std::string old(200000, 'o');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>((i * 7919) % 251);
  std::string changed = old;
  changed.replace(100000, 8, "new pier");
  std::filesystem::create_directories(FsPath(dir.File("old")));
  std::filesystem::create_directories(FsPath(dir.File("new")));
  WriteFileBytes(dir.File("old/world.pak"), old);
  WriteFileBytes(dir.File("new/world.pak"), changed);
  // The system's folders only: no peer program is found there.
  test::RunOptions options;
  options.environment = {"PATH=C:\\windows\\system32;C:\\windows"};
  const std::vector<std::string> arguments = {"patch", "--old", dir.File("old"), "--new", dir.File("new"),
                                              "--version", "600100", "--out", dir.File("out")};

  test::RunResult alone = test::RunProgram(tool, arguments, options);
  EXPECT_EQ(alone.exitCode, 1) << alone.output << alone.error;
  EXPECT_NE(alone.error.find("xdelta3.exe was found neither beside twk-mkpatch.exe ("), std::string::npos) << alone.error;
  EXPECT_EQ(alone.error.find("Debian"), std::string::npos) << alone.error;
  EXPECT_EQ(alone.error.find('/'), std::string::npos) << alone.error;

  std::filesystem::copy_file(FsPath(xdelta3), FsPath(dir.File("tools") + "\\xdelta3.exe"));
  test::RunResult published = test::RunProgram(tool, arguments, options);
  ASSERT_EQ(published.exitCode, 0) << published.output << published.error;
  std::string shown = dir.File("out") + "\\patch_581582_600100";
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  EXPECT_NE(published.output.find("Published " + shown + ": 1 delta"), std::string::npos) << published.output;
}

}  // namespace
}  // namespace twk
