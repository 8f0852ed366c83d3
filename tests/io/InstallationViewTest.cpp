#include "io/InstallationView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/Exception.h"
#include "fakes/ForwardingFileSystem.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

namespace fs = std::filesystem;

class InstallationViewTest : public ::testing::Test {
 protected:
  InstallationViewTest() : install_(JoinPath(dir_.Path(), "MP")), outside_(JoinPath(dir_.Path(), "outside")) {
    fs::create_directories(dir_.File("MP/data"));
    fs::create_directories(dir_.File("outside"));
    test::WriteFileBytes(dir_.File("MP/data/a.pak"), "a");
    test::WriteFileBytes(dir_.File("outside/b.pak"), "b");
  }

  test::TempDir dir_;
  std::string install_;
  std::string outside_;
  InstallationFileSystem files_{test::DiskFiles()};
};

// Until the view is open every path goes to the outer file system, which moves a file across the
// installation's edge; once it is open such a move fails (the caller copies), inside and outside
// moves still work, and after Close it is as before.
TEST_F(InstallationViewTest, TheViewDecidesOnlyWhileItIsOpen) {
  const std::string inside = JoinPath(install_, "data\\a.pak");
  const std::string out = JoinPath(outside_, "a.pak");
  EXPECT_EQ(files_.Folder(), "");
  ASSERT_TRUE(files_.RenameReplacing(inside, out));
  ASSERT_TRUE(files_.RenameReplacing(out, inside));

  files_.Open(install_);
  EXPECT_EQ(files_.Folder(), install_);
  EXPECT_FALSE(files_.RenameReplacing(inside, out));
  EXPECT_FALSE(files_.RenameReplacingUnsynced(JoinPath(outside_, "b.pak"), JoinPath(install_, "b.pak")));
  EXPECT_TRUE(files_.RenameReplacing(inside, JoinPath(install_, "data\\c.pak")));
  EXPECT_TRUE(files_.RenameReplacing(JoinPath(outside_, "b.pak"), JoinPath(outside_, "d.pak")));
  EXPECT_EQ(test::ReadFileBytes(dir_.File("MP/data/c.pak")), "a");

  files_.Close();
  EXPECT_EQ(files_.Folder(), "");
  EXPECT_TRUE(files_.RenameReplacing(JoinPath(install_, "data\\c.pak"), out));
}

TEST_F(InstallationViewTest, AFolderThatCannotBeOpenedLeavesNoView) {
  // A file system that gives no view of the second folder.
  class NoViewOfOther final : public test::ForwardingFileSystem {
   public:
    NoViewOfOther(FileSystem* target, std::string other) : ForwardingFileSystem(target), other_(std::move(other)) {}
    std::unique_ptr<FileSystem> Beneath(const std::string& root) override {
      return root == other_ ? nullptr : ForwardingFileSystem::Beneath(root);
    }

   private:
    std::string other_;
  };
  const std::string other = JoinPath(dir_.Path(), "other");
  NoViewOfOther disk(&test::DiskFiles(), other);
  InstallationFileSystem files(disk);
  files.Open(install_);
  try {
    files.Open(other);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Kind(), ErrorKind::CorruptInstallation);
    EXPECT_EQ(error.Message(), "Failed to open the installation folder " + ShownPath(other));
  }
  EXPECT_EQ(files.Folder(), "");
  EXPECT_TRUE(files.RenameReplacing(JoinPath(install_, "data\\a.pak"), JoinPath(outside_, "a.pak")));
}

#ifndef _WIN32
// A link in the installation is refused through the view, and only through it.
TEST_F(InstallationViewTest, ALinkInTheInstallationIsRefusedOnceTheViewIsOpen) {
  fs::create_directory_symlink(dir_.File("outside"), dir_.File("MP/linked"));
  const std::string behind = JoinPath(install_, "linked\\b.pak");
  EXPECT_TRUE(files_.PathExists(behind));
  EXPECT_FALSE(files_.RefusalOf(behind));

  files_.Open(install_);
  const std::optional<PathRefusal> refusal = files_.RefusalOf(behind);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason, PathRefusal::Reason::Link);
  EXPECT_FALSE(files_.PathExists(behind));
  EXPECT_TRUE(files_.PathExists(JoinPath(outside_, "b.pak")));

  files_.Close();
  EXPECT_TRUE(files_.PathExists(behind));
}
#endif

// Calls from another thread (the download worker) while the view is opened and closed each go
// wholly through one file system: the file inside is always found.
TEST_F(InstallationViewTest, CallsFromAnotherThreadDuringOpenAndCloseGoThroughOneView) {
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::thread worker([&] {
    while (!stop.load()) {
      if (!files_.PathExists(JoinPath(install_, "data\\a.pak"))) ++missing;
    }
  });
  for (int i = 0; i < 200; ++i) {
    files_.Open(install_);
    files_.Close();
  }
  stop = true;
  worker.join();
  EXPECT_EQ(missing.load(), 0);
}

}  // namespace
}  // namespace twk
