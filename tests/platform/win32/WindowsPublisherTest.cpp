// twk-mkpatch.exe as a publisher on Windows runs it: from a folder of its own, no peer program on
// PATH (it makes its deltas itself), and paths in the system's own form.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"

namespace twk {
namespace {

using test::FsPath;
using test::TempDir;
using test::WriteFileBytes;

TEST(WindowsPublisherTest, TwkMkpatchPublishesAloneAndShowsWindowsPaths) {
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

  test::RunResult published = test::RunProgram(tool, arguments, options);
  ASSERT_EQ(published.exitCode, 0) << published.output << published.error;
  std::string shown = dir.File("out") + "\\patch_581582_600100";
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  EXPECT_NE(published.output.find("Published " + shown + ": 1 changed file (1 as a delta"), std::string::npos)
      << published.output;
}

}  // namespace
}  // namespace twk
