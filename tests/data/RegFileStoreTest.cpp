#include "data/RegFileStore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/ForwardingFileSystem.h"
#include "fakes/TempDir.h"
#include "platform/Platform.h"

namespace twk {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

constexpr const char* kProductKey = "SOFTWARE\\Quillmark\\Tarnwick";
// The store takes this as the current user's identifier, so keys under it in the users hive belong
// to the current user's file.
constexpr const char* kOwnSid = "S-1-22-1-1000";

class RegFileStoreTest : public ::testing::Test {
 protected:
  RegFileStoreTest()
      : store_(test::DiskFiles(), {dir_.File("machine/HKLM.reg"), dir_.File("user/cfg/HKCU.reg"), dir_.File("users/HKU.reg"), kOwnSid}) {}

  std::string Read(RegistryHive hive, const std::string& key, const std::string& name) {
    std::string value;
    // The marker keeps a value that is absent apart from one that is stored but empty.
    return store_.ReadString(hive, key, name, &value) ? value : "<none>";
  }

  TempDir dir_;
  RegFileStore store_;
};

TEST_F(RegFileStoreTest, MissingFilesReadAsEmptyHivesAndWritesCreateThem) {
  EXPECT_EQ(Read(RegistryHive::CurrentUser, kProductKey, "Install Dir"), "<none>");
  ASSERT_TRUE(store_.WriteString(RegistryHive::CurrentUser, kProductKey, "Install Dir", "/games/tarnwick"));
  // Lookup ignores letter case in keys and names, and backslashes at either end of the key.
  EXPECT_EQ(Read(RegistryHive::CurrentUser, "\\software\\quillmark\\tarnwick\\", "INSTALL DIR"), "/games/tarnwick");
  EXPECT_EQ(Read(RegistryHive::LocalMachine, kProductKey, "Install Dir"), "<none>");
  // The missing folders user/cfg were made by the write, and the new file gets the header, a blank
  // line and the section, with LF line ends.
  EXPECT_EQ(ReadFileBytes(dir_.File("user/cfg/HKCU.reg")),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\n"
            "\"Install Dir\"=\"/games/tarnwick\"\n");
  EXPECT_FALSE(store_.WriteString(RegistryHive::None, kProductKey, "x", "y"));
  EXPECT_EQ(Read(RegistryHive::None, kProductKey, "Install Dir"), "<none>");
}

TEST_F(RegFileStoreTest, TheUsersHiveOfTheCurrentUserIsItsOwnHive) {
  ASSERT_TRUE(store_.WriteString(RegistryHive::CurrentUser, kProductKey, "Language", "German"));
  EXPECT_EQ(Read(RegistryHive::Users, std::string(kOwnSid) + "\\" + kProductKey, "Language"), "German");
  ASSERT_TRUE(store_.WriteString(RegistryHive::Users, std::string(kOwnSid) + "\\" + kProductKey, "Language", "Polish"));
  EXPECT_EQ(Read(RegistryHive::CurrentUser, kProductKey, "Language"), "Polish");
  // Both writes above went to the current user's file, so the users file was never needed.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("users/HKU.reg")));

  // Another user's identifier (or one that merely begins like ours) is kept in the users file.
  for (const std::string sid : {"S-1-22-1-1001", "S-1-22-1-10001"}) {
    // S-1-22-1-10001 starts with the whole of kOwnSid, so the identifier must be compared up to
    // the backslash. A plain prefix test would send this write into the current user's hive.
    ASSERT_TRUE(store_.WriteString(RegistryHive::Users, sid + "\\" + kProductKey, "Language", "French"));
    EXPECT_EQ(Read(RegistryHive::Users, sid + "\\" + kProductKey, "Language"), "French");
  }
  EXPECT_NE(ReadFileBytes(dir_.File("users/HKU.reg")).find("[HKEY_USERS\\S-1-22-1-1001\\SOFTWARE\\Quillmark\\Tarnwick]"),
            std::string::npos);
  // The two French values must not have leaked into the current user's hive.
  EXPECT_EQ(Read(RegistryHive::CurrentUser, kProductKey, "Language"), "Polish");
}

// An elevated copy runs as another user: the identifier of the user who started it leads to that
// user's own hive, which it reads and never writes.
TEST(RegFileStoreUserHiveTest, AnotherUsersIdentifierReadsThatUsersOwnHive) {
  TempDir dir;
  const std::string annHive = dir.File("home/ann/.config/tarnwick/HKEY_CURRENT_USER.reg");
  WriteFileBytes(annHive, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\n"
                          "\"Install Dir\"=\"/home/ann/games/tarnwick\"\n");
  WriteFileBytes(dir.File("users/HKU.reg"), "Windows Registry Editor Version 5.00\n\n"
                                            "[HKEY_USERS\\S-1-22-1-1002\\SOFTWARE\\Quillmark\\Tarnwick]\n"
                                            "\"Install Dir\"=\"/srv/shared\"\n");
  RegistryFiles files{dir.File("HKLM.reg"), dir.File("root/HKCU.reg"), dir.File("users/HKU.reg"), "S-1-22-1-0"};
  files.userHive = [&annHive](const std::string& sid) {
    return RegistryFiles::UserHive{sid == "S-1-22-1-1000" ? annHive : std::string(), std::nullopt};
  };
  RegFileStore store(test::DiskFiles(), files);
  std::string value;
  ASSERT_TRUE(store.ReadString(RegistryHive::Users, std::string("S-1-22-1-1000\\") + kProductKey, "Install Dir", &value));
  EXPECT_EQ(value, "/home/ann/games/tarnwick");
  // An identifier without a hive of its own stays in the users file.
  ASSERT_TRUE(store.ReadString(RegistryHive::Users, std::string("S-1-22-1-1002\\") + kProductKey, "Install Dir", &value));
  EXPECT_EQ(value, "/srv/shared");
  const std::string before = ReadFileBytes(annHive);
  EXPECT_FALSE(store.WriteString(RegistryHive::Users, std::string("S-1-22-1-1000\\") + kProductKey, "Language", "German"));
  EXPECT_EQ(ReadFileBytes(annHive), before);
}

TEST_F(RegFileStoreTest, DirectXVersionIsAnsweredUnlessAFileSaysOtherwise) {
  EXPECT_EQ(Read(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\DirectX", "Version"), "4.09.00.0904");
  EXPECT_EQ(Read(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\DirectX\\", "version"), "4.09.00.0904");
  // The built-in answer belongs to the machine hive alone.
  EXPECT_EQ(Read(RegistryHive::CurrentUser, "SOFTWARE\\Microsoft\\DirectX", "Version"), "<none>");
  WriteFileBytes(dir_.File("machine/HKLM.reg"),
                 "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\DirectX]\r\n\"Version\"=\"4.08.00.0400\"\r\n");
  // The same store has already answered from the missing file, so it must look at the disk again
  // to see this one. The value in the file then wins over the built-in answer.
  EXPECT_EQ(Read(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\DirectX", "Version"), "4.08.00.0400");
}

TEST_F(RegFileStoreTest, AFileThatIsNotARegistryFileIsNeverOverwritten) {
  WriteFileBytes(dir_.File("user/cfg/HKCU.reg"), "my notes\n");
  // Text without a registry header cannot be parsed, and the write stops there; treating it as an
  // empty hive would replace the user's notes.
  EXPECT_FALSE(store_.WriteString(RegistryHive::CurrentUser, kProductKey, "Language", "German"));
  EXPECT_EQ(ReadFileBytes(dir_.File("user/cfg/HKCU.reg")), "my notes\n");
  EXPECT_EQ(Read(RegistryHive::CurrentUser, kProductKey, "Language"), "<none>");
}

TEST_F(RegFileStoreTest, ReadsDwordsAndRefusesAnUnwritableHive) {
  WriteFileBytes(dir_.File("machine/HKLM.reg"),
                 "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policy]\n\"EnableLUA\"=dword:00000001\n");
  uint32_t value = 0;
  EXPECT_TRUE(store_.ReadDword(RegistryHive::LocalMachine, "SOFTWARE\\Policy", "EnableLUA", &value));
  EXPECT_EQ(value, 1u);
  EXPECT_FALSE(store_.ReadDword(RegistryHive::LocalMachine, "SOFTWARE\\Policy", "Missing", &value));

  // A hive whose folder cannot be made (a file stands in its way) reports the failed write.
  WriteFileBytes(dir_.File("blocked"), "");
  RegFileStore blocked(test::DiskFiles(), {dir_.File("blocked/HKLM.reg"), "", "", ""});
  EXPECT_FALSE(blocked.WriteString(RegistryHive::LocalMachine, kProductKey, "Install Dir", "/x"));
  EXPECT_FALSE(blocked.WriteString(RegistryHive::CurrentUser, kProductKey, "Install Dir", "/x"));
}

}  // namespace
}  // namespace twk

namespace twk {
namespace {

// Counts the opens of the files it forwards to, and tells stamps as the real file system does.
class CountingOpens final : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    ++opens;
    return ForwardingFileSystem::OpenFile(path, mode);
  }
  std::optional<FileStamp> StampOf(const std::string& path) override { return real->StampOf(path); }
  FileSystem* real = &test::DiskFiles();
  int opens = 0;
};

// A hive is parsed once and kept while its file stays the same: the run's many reads cost one
// read of the file, and a file changed by another program is read again.
TEST(RegFileStoreCacheTest, AHiveIsParsedOnceWhileItsFileStaysTheSame) {
  TempDir dir;
  CountingOpens files(&test::DiskFiles());
  const std::string hive = dir.File("HKCU.reg");
  WriteFileBytes(hive, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\n"
                       "\"Language\"=\"English\"\n");
  RegFileStore store(files, {dir.File("HKLM.reg"), hive, dir.File("HKU.reg"), ""});
  std::string value;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(store.ReadString(RegistryHive::CurrentUser, kProductKey, "Language", &value));
  EXPECT_EQ(files.opens, 1);
  WriteFileBytes(hive, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Quillmark\\Tarnwick]\n"
                       "\"Language\"=\"French, written by another program\"\n");
  ASSERT_TRUE(store.ReadString(RegistryHive::CurrentUser, kProductKey, "Language", &value));
  EXPECT_EQ(value, "French, written by another program");
  // Its own write is kept as written, and read back without reading the file.
  ASSERT_TRUE(store.WriteString(RegistryHive::CurrentUser, kProductKey, "Language", "German"));
  const int opens = files.opens;
  ASSERT_TRUE(store.ReadString(RegistryHive::CurrentUser, kProductKey, "Language", &value));
  EXPECT_EQ(value, "German");
  EXPECT_EQ(files.opens, opens);
}

}  // namespace
}  // namespace twk
