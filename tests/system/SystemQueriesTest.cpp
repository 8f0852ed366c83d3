/*
 * Checks how raw system answers become a version name, a UAC flag, an elevation type, an
 * administrator flag and SID text. The tests fill a FakeSystemInfo or an in-memory registry, hand
 * its address to a query and compare the result, so the machine they run on has no influence. The
 * version query also keeps its answer in the caller's OsVersionInfo, so it matters which record is
 * passed.
 */
#include "system/SystemQueries.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "fakes/FakeSystemInfo.h"
#include "platform/RegistryStore.h"

namespace twk {
namespace {

using test::FakeSystemInfo;

// Machine-wide dword values only, which is all the queries read.
class DwordRegistry final : public RegistryStore {
 public:
  std::map<std::string, uint32_t> values;  // "key\name" of the local-machine hive
  bool ReadString(RegistryHive, const std::string&, const std::string&, std::string*) override { return false; }
  bool ReadDword(RegistryHive hive, const std::string& key, const std::string& name, uint32_t* value) override {
    auto it = values.find(key + "\\" + name);
    // Another hive fails even when the key matches, so a query reading the wrong hive sees no
    // value. *value is untouched on failure.
    if (hive != RegistryHive::LocalMachine || it == values.end()) return false;
    *value = it->second;
    return true;
  }
  bool WriteString(RegistryHive, const std::string&, const std::string&, const std::string&) override { return false; }
};

TEST(SystemQueriesTest, VersionNames) {
  struct Case {
    uint32_t major, minor;
    const char* name;
  };
  const Case cases[] = {
      {3, 3, "WindowsNT351"}, {4, 0, "Windows95"}, {4, 10, "Windows98"},     {4, 90, "WindowsME"},
      {5, 0, "Windows2000"},  {5, 1, "XP"},        {5, 2, "Server2003"},     {6, 0, "Vista"},
      {6, 1, "Windows7"},     {6, 2, "UnknownVersion"}, {10, 0, "UnknownVersion"}, {0, 0, "UnknownVersion"},
  };
  for (const Case& c : cases) {
    FakeSystemInfo system;
    system.major = c.major;
    system.minor = c.minor;
    OsVersionInfo record;
    QueryOsVersion(&system, &record);
    // True for unlisted versions such as 10.0 too: it tells that the query ran, not that a name
    // was found.
    EXPECT_TRUE(record.queried);
    EXPECT_EQ(record.name, c.name) << c.major << "." << c.minor;
  }
}

TEST(SystemQueriesTest, VersionIsAskedOnceAndAFailedQueryIsUnknown) {
  FakeSystemInfo system;
  OsVersionInfo record;
  QueryOsVersion(&system, &record);
  // The fake starts as 6.1. Asking again would now see 6.0 and answer Vista, so a name still
  // Windows7 proves the filled record was reused.
  system.minor = 0;
  QueryOsVersion(&system, &record);
  EXPECT_EQ(record.name, "Windows7");
  EXPECT_EQ(system.versionQueries, 1);

  system.versionKnown = false;
  // Needs a new record, since the one above would keep its Windows7.
  OsVersionInfo failed;
  QueryOsVersion(&system, &failed);
  EXPECT_EQ(failed.name, "UnknownVersion");
}

TEST(SystemQueriesTest, UacFollowsTheEnableLuaValue) {
  const char* const kValue = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\EnableLUA";
  // Any nonzero value counts as on, hence the 7; nullopt leaves the value out of the registry,
  // which reads as off.
  const std::pair<std::optional<uint32_t>, bool> cases[] = {{0u, false}, {1u, true}, {7u, true}, {std::nullopt, false}};
  for (const auto& [stored, enabled] : cases) {
    DwordRegistry registry;
    if (stored) registry.values[kValue] = *stored;
    EXPECT_EQ(IsUacEnabled(&registry), enabled);
  }
  EXPECT_FALSE(IsUacEnabled(nullptr));
}

TEST(SystemQueriesTest, ElevationAndAdministrators) {
  struct Case {
    int reported;
    bool admin;
    int type;
  };
  // An administrator unelevated under UAC (3, not a member), the same user elevated (2, member),
  // a standard user, a failed query, and a value outside the table.
  const Case cases[] = {{3, false, 3}, {2, true, 2}, {1, false, 1}, {0, false, 0}, {9, false, 0}};
  for (const Case& c : cases) {
    FakeSystemInfo system;
    system.elevationType = c.reported;
    system.administrator = c.admin;
    EXPECT_EQ(GetElevationType(&system), c.type);
    EXPECT_EQ(IsUserAdmin(&system), c.admin);
  }
}

TEST(SystemQueriesTest, SidText) {
  auto sid = [](std::initializer_list<uint8_t> authority, std::vector<uint32_t> subs, uint8_t revision = 1) {
    SecurityIdentifier s;
    s.revision = revision;
    std::copy(authority.begin(), authority.end(), s.authority);
    s.subAuthorities = std::move(subs);
    return s;
  };
  struct Case {
    std::optional<SecurityIdentifier> sid;
    const char* text;
  };
  // The authority is read most significant byte first: 1, 2, 3, 4 at its end make 0x01020304,
  // printed as 16909060. With a nonzero byte among the first two it is printed as twelve hex
  // digits instead. An empty subauthority list is still valid, but revision 2, sixteen
  // subauthorities or no SID give empty text.
  const Case cases[] = {
      {sid({0, 0, 0, 0, 0, 5}, {18}), "S-1-5-18"},
      {sid({0, 0, 0, 0, 0, 5}, {21, 1004336348, 1177238915, 682003330, 512}), "S-1-5-21-1004336348-1177238915-682003330-512"},
      {sid({0, 0, 0, 0, 0, 22}, {1, 1000}), "S-1-22-1-1000"},
      {sid({0, 0, 1, 2, 3, 4}, {4294967295u}), "S-1-16909060-4294967295"},
      {sid({0, 1, 0, 0, 0, 0xab}, {7}), "S-1-0X0001000000ab-7"},
      {sid({0, 0, 0, 0, 0, 5}, {}), "S-1-5"},
      {sid({0, 0, 0, 0, 0, 5}, {18}, 2), ""},
      {sid({0, 0, 0, 0, 0, 5}, std::vector<uint32_t>(16, 1)), ""},
      {std::nullopt, ""},
  };
  for (const Case& c : cases) {
    FakeSystemInfo system;
    system.userSid = c.sid;
    EXPECT_EQ(GetUserSidString(&system), c.text);
  }
}

}  // namespace
}  // namespace twk
