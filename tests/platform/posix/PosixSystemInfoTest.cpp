/*
 * Checks the POSIX system answers by changing what they are drawn from: environment variables,
 * files and the processor affinity. Those tests ask a newly made object after each change, while
 * the query test runs the portable functions on the default platform's shared one.
 */
#include "platform/Platform.h"
#include "platform/posix/PosixSystemInfo.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "system/SystemQueries.h"

namespace twk {
namespace {

using test::ScopedEnvironment;
using test::TempDir;

TEST(PosixSystemInfoTest, DocumentsFolderFromTheUsersDirectoriesFile) {
  TempDir dir;
  const std::string home = dir.File("home");
  struct Case {
    const char* name;
    std::optional<std::string> userDirs;
    std::string expected;
  };
  // A value must be quoted and either absolute or start with $HOME; otherwise the answer falls
  // back to Documents in the home folder. A trailing slash and a carriage return are dropped, so
  // "/srv/docs/" gives /srv/docs.
  const Case cases[] = {
      {"no file", std::nullopt, home + "/Documents"},
      {"relative to home", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home + "/Dokumente"},
      {"absolute, CRLF", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\r\n", "/srv/docs"},
      {"the last line wins", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", home + "/b"},
      {"relative value is unusable", "XDG_DOCUMENTS_DIR=\"docs\"\n", home + "/Documents"},
      {"unquoted value is unusable", "XDG_DOCUMENTS_DIR=$HOME/x\n", home + "/Documents"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file; otherwise a case without one would read the value left
    // behind.
    std::filesystem::remove_all(dir.File("config"));
    if (c.userDirs) test::WriteFileBytes(dir.File("config/user-dirs.dirs"), *c.userDirs);
    ScopedEnvironment homeVariable("HOME", home);
    ScopedEnvironment config("XDG_CONFIG_HOME", dir.File("config"));
    EXPECT_EQ(MakePosixSystemInfo()->DocumentsFolder(), c.expected) << c.name;
  }
}

TEST(PosixSystemInfoTest, ElevationCommandIsConfiguredOrPkexec) {
  TempDir dir;
  const std::string standIn = dir.File("elevate");
  test::WriteFileBytes(standIn, "#!/bin/sh\nexec \"$@\"\n");
  std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
  {
    ScopedEnvironment configured("TWK_ELEVATION_COMMAND", standIn);
    EXPECT_EQ(MakePosixSystemInfo()->ElevationCommand(), standIn);
  }
  {
    ScopedEnvironment configured("TWK_ELEVATION_COMMAND", dir.File("missing"));
    // A configured command that does not exist gives an empty answer.
    EXPECT_EQ(MakePosixSystemInfo()->ElevationCommand(), "");
  }
  {
    // A bare name is looked up in the absolute folders of PATH.
    ScopedEnvironment configured("TWK_ELEVATION_COMMAND", "elevate");
    ScopedEnvironment path("PATH", "relative:" + dir.Path());
    EXPECT_EQ(MakePosixSystemInfo()->ElevationCommand(), standIn);
  }
  ScopedEnvironment unset("TWK_ELEVATION_COMMAND", std::nullopt);
  // PATH holds just the temporary folder, which has no pkexec, so the result does not depend on
  // what the machine has installed.
  ScopedEnvironment path("PATH", dir.Path());
  EXPECT_EQ(MakePosixSystemInfo()->ElevationCommand(), "");
}

// The portable queries on this platform's real answers.
TEST(PosixSystemInfoTest, ThisMachineAnswersTheSystemQueries) {
  SystemInfo* system = DefaultPlatform().system;
  OsVersionInfo record;
  QueryOsVersion(system, &record);
  EXPECT_EQ(record.name, "UnknownVersion");
  EXPECT_EQ(GetUserSidString(system), "S-1-22-1-" + std::to_string(::getuid()));
  // Root standing goes by the effective user, while the identifier above is built from the real
  // one.
  bool root = ::geteuid() == 0;
  EXPECT_EQ(GetElevationType(system), root ? 2 : 1);
  EXPECT_EQ(IsUserAdmin(system), root);
}

// A narrowed affinity (a container's cpuset, taskset) is what counts, not the machine's processors.
TEST(PosixSystemInfoTest, UsableProcessorsFollowTheAffinity) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  const int all = CPU_COUNT(&original);
  EXPECT_EQ(MakePosixSystemInfo()->UsableProcessors(), static_cast<unsigned>(all));

  cpu_set_t narrowed;
  CPU_ZERO(&narrowed);
  // Eight usable processors are narrowed to two, and two to one. With a single one the set stays
  // as it is, since an empty set cannot be applied.
  const int keep = all > 2 ? 2 : 1;
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu) {
    // Picks only from the processors already allowed: from {4, 5, 6} it keeps {4, 5}. Others may
    // be barred to this process.
    if (CPU_ISSET(cpu, &original)) {
      CPU_SET(cpu, &narrowed);
      ++kept;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
  const unsigned usable = MakePosixSystemInfo()->UsableProcessors();
  // The affinity is put back before the answer is checked, so a wrong answer does not leave later
  // tests on fewer processors.
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(usable, static_cast<unsigned>(keep));
}

}  // namespace
}  // namespace twk
