#include "platform/posix/PosixRegistryFiles.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fakes/ScopedEnvironment.h"

namespace twk {
namespace {

// S-1-22-1-<uid> names a Unix user; its hive is the config folder of the home the user database
// gives for that uid, whatever this process's own HOME or XDG_CONFIG_HOME say.
TEST(PosixRegistryFilesTest, UnixUserIdentifiersLeadToThatUsersOwnHive) {
  test::ScopedEnvironment folder("TWK_REGISTRY_DIR", std::nullopt);
  test::ScopedEnvironment home("HOME", "/nowhere");
  test::ScopedEnvironment config("XDG_CONFIG_HOME", "/nowhere/config");
  const RegistryFiles files = PosixRegistryFiles();
  EXPECT_EQ(files.currentUserSid, "S-1-22-1-" + std::to_string(::getuid()));
  ASSERT_TRUE(files.userHive);
  const struct passwd* root = ::getpwuid(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(files.userHive("S-1-22-1-0").path, std::string(root->pw_dir) + "/.config/tarnwick/HKEY_CURRENT_USER.reg");
  // Only a file of that user's own is read as the hive.
  EXPECT_EQ(files.userHive("S-1-22-1-0").owner, std::optional<uint64_t>(0));
  for (const char* other : {"S-1-5-21-1000", "S-1-22-1-", "S-1-22-1-12a", "S-1-22-1--1", "S-1-22-1-99999999999",
                            "S-1-22-1-4294967295", "S-1-22-2-0"}) {
    EXPECT_EQ(files.userHive(other).path, "") << other;
  }
}

}  // namespace
}  // namespace twk
