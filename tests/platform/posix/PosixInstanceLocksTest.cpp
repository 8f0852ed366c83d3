#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"

namespace twk {
namespace {

// The lock is taken only on a regular file of the user's own, and trying never blocks. Someone
// else's file is made as root and given to another user; run as a normal user, that case is left
// out.
TEST(PosixInstanceLocksTest, OnlyARegularFileOfTheUsersOwnIsTakenAndTryingNeverBlocks) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(const std::string&)> plant;
    bool taken;
  };
  const Case cases[] = {
      {"nothing there", false, [](const std::string&) {}, true},
      {"a file of the user's", false, [](const std::string& path) { test::WriteFileBytes(path, ""); }, true},
      {"a FIFO", false, [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"a link", false, [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0); }, false},
      {"another user's file", true,
       [](const std::string& path) {
         test::WriteFileBytes(path, "");
         ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    test::TempDir runtime;
    test::ScopedEnvironment session("XDG_RUNTIME_DIR", runtime.Path());
    c.plant(runtime.File("Probe.lock"));
    std::unique_ptr<InstanceLock> lock = DefaultPlatform().instanceLocks->TryAcquire("Probe", 0);
    EXPECT_EQ(lock != nullptr, c.taken);
  }
}

}  // namespace
}  // namespace twk
