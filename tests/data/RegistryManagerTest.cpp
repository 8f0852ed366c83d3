#include "data/RegistryManager.h"

#include <gtest/gtest.h>

#include "base/Exception.h"
#include "data/RegFileStore.h"
#include "fakes/TempDir.h"
#include "platform/Platform.h"

namespace twk {
namespace {

constexpr const char* kProductKey = "SOFTWARE\\Quillmark\\Tarnwick";
constexpr const char* kSid = "S-1-5-21-1004";

// Three hives in .reg files of a fresh folder, installed as the platform's registry.
class RegistryManagerTest : public ::testing::Test {
 protected:
  RegistryManagerTest()
      : store_(test::DiskFiles(), {dir_.File("HKLM.reg"), dir_.File("HKCU.reg"), dir_.File("HKU.reg"), "S-1-22-1-4242"}) {}

  // A fatal assertion needs a function that returns void, and it leaves only this helper, not the
  // test that called it.
  void Set(RegistryHive hive, const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_TRUE(store_.WriteString(hive, key, name, value));
  }

  test::TempDir dir_;
  RegFileStore store_;
};

TEST_F(RegistryManagerTest, InstallFolderIsTrimmedWithMpAppended) {
  struct Case {
    const char* stored;  // nullptr: no value
    bool installed;
    const char* folder;
  };
  const Case cases[] = {
      {"  C:\\Games\\Tarnwick \r\n", true, "C:\\Games\\Tarnwick\\MP"},
      {"/games/tarnwick", true, "/games/tarnwick\\MP"},
      {"\t\t", false, "\\MP"},
      {"", false, "\\MP"},
      {nullptr, false, "\\MP"},
  };
  for (const Case& c : cases) {
    const std::string key = std::string("SOFTWARE\\Case") + std::to_string(&c - cases);
    if (c.stored != nullptr) Set(RegistryHive::LocalMachine, key, "Install Dir", c.stored);
    RegistryManager manager(&store_, RegistryHive::LocalMachine, key);
    EXPECT_EQ(manager.IsInstalled(), c.installed) << key;
    EXPECT_EQ(manager.InstallFolder(), c.folder) << key;
  }
}

TEST_F(RegistryManagerTest, LanguageAndValuesAreReadAsStored) {
  Set(RegistryHive::CurrentUser, kProductKey, "Language", "German ");
  RegistryManager manager(&store_, RegistryHive::CurrentUser, kProductKey);
  EXPECT_EQ(manager.Language(), "German ");
  std::string value = "unchanged";
  EXPECT_FALSE(manager.ReadValue("Missing", &value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_FALSE(RegistryManager(&store_, RegistryHive::CurrentUser, "SOFTWARE\\Nothing").ReadValue("Language", &value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(RegistryManager(&store_).Language(), "");
  EXPECT_FALSE(RegistryManager(&store_).IsInstalled());
}

TEST_F(RegistryManagerTest, LocatesTheInstallationInHiveOrder) {
  struct Case {
    bool machine, user, users;
    const char* sid;
    RegistryHive hive;
    std::string keyPath;
  };
  const std::string usersKey = std::string(kSid) + "\\" + kProductKey;
  const Case cases[] = {
      {true, true, true, kSid, RegistryHive::LocalMachine, kProductKey},
      {false, true, true, kSid, RegistryHive::CurrentUser, kProductKey},
      {false, false, true, kSid, RegistryHive::Users, usersKey},
      {false, false, true, "", RegistryHive::None, ""},
      {false, false, false, kSid, RegistryHive::None, ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    RegFileStore store(test::DiskFiles(), {dir.File("HKLM.reg"), dir.File("HKCU.reg"), dir.File("HKU.reg"), ""});
    if (c.machine) store.WriteString(RegistryHive::LocalMachine, kProductKey, "Install Dir", "/m");
    if (c.user) store.WriteString(RegistryHive::CurrentUser, kProductKey, "Install Dir", "/u");
    if (c.users) store.WriteString(RegistryHive::Users, usersKey, "Install Dir", "/s");
    // A product key whose folder is blank does not count as installed.
    store.WriteString(RegistryHive::LocalMachine, "SOFTWARE\\Blank", "Install Dir", " ");

    RegistryManager manager(&store, RegistryHive::LocalMachine, "SOFTWARE\\Blank");
    EXPECT_EQ(manager.LocateInstallation(c.sid, kProductKey), c.hive != RegistryHive::None);
    EXPECT_EQ(manager.Hive(), c.hive);
    EXPECT_EQ(manager.KeyPath(), c.keyPath);
  }
}

TEST(RegistryManagerHiveTest, NamesAndHives) {
  const std::pair<RegistryHive, const char*> table[] = {
      {RegistryHive::LocalMachine, "HKEY_LOCAL_MACHINE"},
      {RegistryHive::CurrentUser, "HKEY_CURRENT_USER"},
      {RegistryHive::Users, "HKEY_USERS"},
  };
  for (const auto& [hive, name] : table) {
    EXPECT_EQ(RegistryManager::HiveName(hive), name);
    EXPECT_EQ(RegistryManager::HiveFromName(name), hive);
  }
  // Hive names must match exactly: lower case and the short form HKLM are refused, although keys
  // inside a hive ignore case.
  for (const char* unknown : {"hkey_local_machine", "HKLM", "", "HKEY_CLASSES_ROOT"}) {
    try {
      RegistryManager::HiveFromName(unknown);
      // Reached only if the call above did not throw.
      ADD_FAILURE() << unknown;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Hive not recognized");
    }
  }
  try {
    // None marks the absence of a hive, so it has no name to return and the call must throw.
    RegistryManager::HiveName(RegistryHive::None);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Hive not supported");
  }
}

}  // namespace
}  // namespace twk
