/*
 * Runs the Win32 side of the platform layer against the real system: files and paths, command
 * lines, reparse tags, the end of the session, instance locks, the registry, system information
 * and embedded resources. A test gets its subject from a factory such as MakeWin32FileSystem or
 * calls a free function such as WidePath, then checks the outcome through the same interface or
 * directly through Windows calls. File tests work in a TempDir of their own. The termination
 * request, the processor affinity and the registry key outlive a single test, so the tests that
 * change them put them back before they end.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "base/Text.h"
#include "fakes/ChildProcess.h"
#include "fakes/TempDir.h"
#include "platform/EmbeddedResources.h"
#include "platform/FileSystem.h"
#include "platform/InstanceLock.h"
#include "platform/Termination.h"
#include "platform/TerminationSignals.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32InstanceLocks.h"
#include "platform/win32/Win32ProcessLauncher.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32ReparsePoints.h"
#include "platform/win32/Win32SystemInfo.h"
#include "platform/win32/Win32TerminationSignals.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

using test::FsPath;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Callers that leave out the creation mode get OpenAlways, so the sharing cases below differ in
// access and sharing alone.
FileOpenMode Mode(FileAccess access, FileSharing sharing, FileCreation creation = FileCreation::OpenAlways) {
  FileOpenMode mode;
  mode.access = access;
  mode.sharing = sharing;
  mode.creation = creation;
  return mode;
}

TEST(Win32FileSystemTest, OpensCoexistAsTheirSharingAllows) {
  TempDir dir;
  const std::string path = dir.File("shared.bin");
  WriteFileBytes(path, "data");
  auto fs = MakeWin32FileSystem();
  struct Case {
    const char* what;
    FileOpenMode first;
    FileOpenMode second;
    bool coexist;
  };
  // Windows grants a second open only if each handle's access is allowed by the other's sharing,
  // so a refusal can come from either side. A shared reader followed by a shared writer fails
  // because the reader, opened first, lets others read but not write.
  const Case cases[] = {
      {"two shared readers", Mode(FileAccess::Read, FileSharing::Read), Mode(FileAccess::Read, FileSharing::Read), true},
      {"unshared writer, then reader", Mode(FileAccess::Write, FileSharing::None),
       Mode(FileAccess::Read, FileSharing::Read), false},
      {"shared reader, then unshared writer", Mode(FileAccess::Read, FileSharing::Read),
       Mode(FileAccess::Write, FileSharing::None), false},
      {"shared reader, then shared writer", Mode(FileAccess::Read, FileSharing::Read),
       Mode(FileAccess::ReadWrite, FileSharing::Read), false},
      {"unshared reader, then reader", Mode(FileAccess::Read, FileSharing::None),
       Mode(FileAccess::Read, FileSharing::Read), false},
      {"two unshared writers", Mode(FileAccess::Write, FileSharing::None), Mode(FileAccess::Write, FileSharing::None),
       false},
  };
  for (const Case& c : cases) {
    // The first handle lives until the end of the iteration, so it is still open during the second
    // open and closed before the next case starts.
    auto first = fs->OpenFile(path, c.first);
    ASSERT_NE(first, nullptr) << c.what;
    EXPECT_EQ(fs->OpenFile(path, c.second) != nullptr, c.coexist) << c.what;
  }
  // A viewer that lets others write (as editors and the C runtime do) reads a file that is being
  // written without sharing, such as the log.
  auto writer = fs->OpenFile(path, Mode(FileAccess::Write, FileSharing::None, FileCreation::CreateAlways));
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(writer->Write("log line", 8), 8);
  // The writer is still open here, which is the point of the check. CreateAlways has emptied the
  // file, so none of the earlier "data" is left.
  EXPECT_EQ(ReadFileBytes(path), "log line");
}

TEST(Win32FileSystemTest, CreationModesSeekSizeAndMapping) {
  TempDir dir;
  const std::string path = dir.File("a.bin");
  auto fs = MakeWin32FileSystem();
  auto created = fs->OpenFile(path, Mode(FileAccess::ReadWrite, FileSharing::None, FileCreation::CreateNew));
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(created->Write("0123456789", 10), 10);
  // Positions past 4 GiB take the 64-bit forms (the file stays sparse-free: nothing is written).
  EXPECT_EQ(created->Seek(int64_t{5} << 32, FileSeek::Begin), int64_t{5} << 32);
  // 5 shifted by 32 bits is 21474836480, whose lower 32 bits are all zero, so a seek that lost the
  // upper half would have answered 0 above. Back at position 3 the next two bytes are "34".
  EXPECT_EQ(created->Seek(3, FileSeek::Begin), 3);
  char two[2];
  EXPECT_EQ(created->Read(two, 2), 2);
  EXPECT_EQ(std::string(two, 2), "34");
  // Seeking past the end does not lengthen a file; only a write there would.
  EXPECT_EQ(created->Size(), 10);
  EXPECT_TRUE(created->Sync());
  // Closed before the next opens, since an unshared handle with write access would also keep out
  // the reader further down. The CreateNew that follows then has only the file's existence to fail
  // on.
  created.reset();
  EXPECT_EQ(fs->OpenFile(path, Mode(FileAccess::Write, FileSharing::None, FileCreation::CreateNew)), nullptr);
  EXPECT_EQ(fs->OpenFile(dir.File("missing"), Mode(FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting)),
            nullptr);
  // A folder is not a file: opening it yields null, just as FileSize below yields no value for it
  // rather than 0.
  EXPECT_EQ(fs->OpenFile(dir.Path(), Mode(FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting)), nullptr);

  auto reader = fs->OpenFile(path, Mode(FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting));
  ASSERT_NE(reader, nullptr);
  auto mapping = reader->MapReadOnly();
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->Bytes()), static_cast<size_t>(mapping->Size())),
            "0123456789");
  EXPECT_EQ(fs->FileSize(path), 10);
  EXPECT_EQ(fs->FileSize(dir.Path()), std::nullopt);

  auto truncated = fs->OpenFile(dir.File("b.bin"), Mode(FileAccess::Write, FileSharing::None, FileCreation::CreateAlways));
  ASSERT_NE(truncated, nullptr);
  EXPECT_EQ(truncated->MapReadOnly(), nullptr);  // written only
}

TEST(Win32FileSystemTest, NamesTreesRenamesAndListings) {
  TempDir dir;
  auto fs = MakeWin32FileSystem();
  // UTF-8 names reach the disk as the characters they are.
  const std::string accented = dir.File("d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.txt");
  // Makes the accented folder that the file opened next lies in. Both kinds of slash are used for
  // the same tree.
  ASSERT_TRUE(fs->MakeDirectories(dir.File("d\xC3\xA9j\xC3\xA0\\deeper\\still")));
  auto file = fs->OpenFile(accented, Mode(FileAccess::Write, FileSharing::None, FileCreation::CreateAlways));
  ASSERT_NE(file, nullptr);
  file.reset();
  // Asked through std::filesystem and not through the file system under test, so a name mangled
  // the same way on writing and on reading would not pass.
  EXPECT_TRUE(std::filesystem::exists(FsPath(accented)));

  WriteFileBytes(dir.File("list/patch1.dat"), "1");
  WriteFileBytes(dir.File("list/patch_tmp"), "2");
  WriteFileBytes(dir.File("list/other.txt"), "3");
  std::vector<DirectoryEntry> entries;
  // The pattern follows the system's wildcard rules: case does not matter, and "*.*" also matches
  // a name without a dot, so "patch_tmp" is listed along with "patch1.dat".
  ASSERT_TRUE(fs->ListDirectory(dir.File("list"), "PATCH*.*", &entries));
  std::vector<std::string> names;
  for (const DirectoryEntry& e : entries) names.push_back(e.name);
  // The order of a listing is not promised, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"patch1.dat", "patch_tmp"}));
  entries.clear();
  // A pattern that matches nothing is a success with an empty list; only a missing folder is a
  // failure.
  EXPECT_TRUE(fs->ListDirectory(dir.File("list"), "nothing*", &entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(fs->ListDirectory(dir.File("missing"), "*", &entries));

  // Replacing rename, also over a read-only file; the stamp tells the versions apart.
  WriteFileBytes(dir.File("old.txt"), "old");
  const auto before = fs->StampOf(dir.File("old.txt"));
  ASSERT_TRUE(before.has_value());
  ::SetFileAttributesW(WidePath(dir.File("old.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFileBytes(dir.File("new.txt"), "newer");
  // Two outcomes pass: the rename replaces the read-only file itself, or it fails and works once
  // RemoveFile has taken the file away. The second half runs only if the first rename fails.
  EXPECT_TRUE(fs->RenameReplacing(dir.File("new.txt"), dir.File("old.txt")) ||
              (fs->RemoveFile(dir.File("old.txt")) && fs->RenameReplacing(dir.File("new.txt"), dir.File("old.txt"))));
  EXPECT_EQ(ReadFileBytes(dir.File("old.txt")), "newer");
  EXPECT_NE(fs->StampOf(dir.File("old.txt")), before);

  WriteFileBytes(dir.File("tree/a/b/c.txt"), "c");
  ::SetFileAttributesW(WidePath(dir.File("tree/a/b/c.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
  // Windows refuses to delete a read-only file, so the tree goes away only if the removal deals
  // with the attribute. A tree that was never there counts as removed.
  EXPECT_TRUE(fs->RemoveTree(dir.File("tree")));
  EXPECT_FALSE(fs->PathExists(dir.File("tree")));
  EXPECT_TRUE(fs->RemoveTree(dir.File("never")));

  EXPECT_TRUE(fs->FreeSpace(dir.Path()).has_value());
  const std::string unique = fs->CreateUniqueFile(dir.Path(), "twk");
  // Size 0, and not a missing value, shows that the call made the file and did not merely think up
  // a name. As that file still exists, the second call has to come up with another name.
  EXPECT_EQ(fs->FileSize(unique), 0);
  EXPECT_NE(fs->CreateUniqueFile(dir.Path(), "twk"), unique);
  EXPECT_NE(fs->ProgramPath().find("twk_tests.exe"), std::string::npos);
  EXPECT_TRUE(fs->IsDirectory(fs->TemporaryFolder()));
}

TEST(Win32ProcessLauncherTest, CommandLinesSplitBackIntoTheArguments) {
  // The arguments a naive quoting breaks: an empty one vanishes without quotes, and a backslash
  // before a closing quote would escape it, so "trailing space\" needs that backslash doubled.
  // Backslashes that no quote follows, as in a network path, stay single.
  const std::vector<std::wstring> cases[] = {
      {L"program.exe", L"plain", L"two words", L""},
      {L"C:\\Program Files\\x.exe", L"trailing\\", L"trailing space\\", L"a\"quote", L"\\\"", L"\\\\server\\share"},
      {L"p", L"tab\there", L"many   blanks", L"-hostname", L"www.tarnwick.example"},
  };
  for (const auto& arguments : cases) {
    const std::wstring line = QuoteCommandLine(arguments);
    int count = 0;
    // The system's own parser is the judge. It returns the array and its strings as one block, so
    // they are copied into back before the comparison and the block is freed once.
    wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::wstring> back(split, split + count);
    ::LocalFree(split);
    EXPECT_EQ(back, arguments) << Utf8Text(line);
  }
}

// The programs read their arguments from the wide command line: a name outside the system's code
// page reaches them whole.
TEST(Win32ProgramArgumentsTest, NamesOutsideTheCodePageReachThePrograms) {
  TempDir dir;
  // The name mixes Japanese characters, a blank and accented letters, so it tests the quoting of
  // the command line as well as its encoding.
  const std::string folder = dir.File("\xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9t\xC3\xA9");
  WriteFileBytes(folder + "/InstallationData.xml",
                 "<?xml version=\"1.0\"?>\n<InstallationData>\n    <CurrentVersion>590000</CurrentVersion>\n"
                 "    <PatcherVersion>3</PatcherVersion>\n</InstallationData>\n");
  const test::RunResult run = test::RunProgram(TWK_TOOL_PATH, {"record", folder});
  EXPECT_EQ(run.exitCode, 0) << run.error;
  // The number stands only in the file inside that folder, so its appearance in the output shows
  // that the tool opened the right path.
  EXPECT_NE(run.output.find("CurrentVersion: 590000"), std::string::npos) << run.output;
}

std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH] = {};
  // On success the call returns the length without the terminator, which is what the string needs.
  // The path has to be shorter than MAX_PATH.
  return std::wstring(buffer, ::GetCurrentDirectoryW(MAX_PATH, buffer));
}

TEST(Win32TextTest, EveryPathTakesTheFormTheSystemResolvesItTo) {
  // Four components of 61 characters and a last one of 9 make 253. Behind "C:\Games" that gives
  // 261, just past MAX_PATH at 260, and behind "\\server\share" 267, so both need the long form.
  const std::wstring deep = L"\\" + std::wstring(60, L'd') + L"\\" + std::wstring(60, L'e') + L"\\" +
                            std::wstring(60, L'f') + L"\\" + std::wstring(60, L'g') + L"\\file.txt";
  const std::string deepNarrow = Utf8Text(deep);
  struct Case {
    std::string given;
    std::wstring expected;
  };
  const Case cases[] = {
      {"C:\\Games\\Tarnwick\\MP", L"C:\\Games\\Tarnwick\\MP"},
      {"C:/Games/Tarnwick/MP", L"C:\\Games\\Tarnwick\\MP"},
      {"C:\\Games\\.\\Tarnwick\\x\\..\\MP", L"C:\\Games\\Tarnwick\\MP"},
      {"data\\world.pak", CurrentFolder() + L"\\data\\world.pak"},
      {"\\\\server\\share\\Tarnwick", L"\\\\server\\share\\Tarnwick"},
      // Long: the prefix, after the components are resolved; network paths take their own.
      {"C:\\Games" + deepNarrow, L"\\\\?\\C:\\Games" + deep},
      {"C:\\Games\\x\\..\\.\\" + deepNarrow.substr(1), L"\\\\?\\C:\\Games" + deep},
      {"\\\\server\\share" + deepNarrow, L"\\\\?\\UNC\\server\\share" + deep},
      // The system's own forms stay as they are.
      {"\\\\?\\C:\\Games\\..\\x", L"\\\\?\\C:\\Games\\..\\x"},
      {"\\\\.\\pipe\\twk", L"\\\\.\\pipe\\twk"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Text(WidePath(c.given)), Utf8Text(c.expected)) << c.given;
  // A walk below a folder of a short path reaches entries whose paths are long.
  EXPECT_EQ(Utf8Text(WideChild(L"C:\\Games", deep.substr(1))), Utf8Text(L"\\\\?\\C:\\Games" + deep));
  EXPECT_EQ(Utf8Text(WideChild(L"\\\\server\\share", deep.substr(1))), Utf8Text(L"\\\\?\\UNC\\server\\share" + deep));
  // A parent that already ends in a backslash gets no second one.
  EXPECT_EQ(Utf8Text(WideChild(L"C:\\Games\\", L"MP")), "C:\\Games\\MP");
}

// An installation deep enough that its paths pass MAX_PATH: every operation of an update reaches it,
// also through the beneath view and with "." and ".." components in the paths the program makes.
TEST(Win32FileSystemTest, AnInstallationAtAPathOf300CharactersIsReachable) {
  TempDir dir;
  auto fs = MakeWin32FileSystem();
  std::string install = dir.Path();
  // Adds components of 40 equal letters, each well below the limit for a single name, until the
  // path reaches 300 characters, then cuts it to exactly that.
  for (char c = 'a'; install.size() < 300; ++c) install += "\\" + std::string(40, c);
  install.resize(300);
  ASSERT_TRUE(fs->MakeDirectories(install + "\\data\\effects"));
  // Resolves to data\world.pak below the installation, the name that the following calls use. The
  // effects folder has to exist, as it was made just above.
  const std::string file = install + "\\data\\.\\effects\\..\\world.pak";
  {
    // The inner scope closes the writer before the file is measured, listed and renamed.
    auto out = fs->OpenFile(file, Mode(FileAccess::Write, FileSharing::None, FileCreation::CreateAlways));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->Write("pier", 4), 4);
  }
  EXPECT_EQ(fs->FileSize(install + "\\data\\world.pak"), 4);
  EXPECT_TRUE(fs->StampOf(install + "\\data\\world.pak").has_value());
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(fs->ListDirectory(install + "\\data", "*.pak", &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "world.pak");
  EXPECT_EQ(entries[0].type, EntryType::File);
  EXPECT_TRUE(fs->RenameReplacing(install + "\\data\\world.pak", install + "\\data\\effects\\world.pak"));
  // The view takes paths relative to the installation, so the long prefix has to come from its
  // root. No value from RefusalOf means that the path is accepted.
  auto view = fs->Beneath(install);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->RefusalOf("data\\effects\\world.pak").has_value());
  auto in = view->OpenFile("data\\effects\\world.pak", Mode(FileAccess::Read, FileSharing::Read, FileCreation::OpenExisting));
  ASSERT_NE(in, nullptr);
  char bytes[4] = {};
  EXPECT_EQ(in->Read(bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "pier");
  // An open handle would keep the file, and with it the folders above it, from being removed
  // below.
  in.reset();
  EXPECT_GT(fs->FreeSpace(install).value_or(0), 0u);
  // Removed from a folder whose own path is short: the walk goes down to the long paths.
  const std::string top = dir.Path() + "\\" + std::string(40, 'a');
  EXPECT_TRUE(fs->RemoveTree(top));
  EXPECT_FALSE(fs->PathExists(top));
}

TEST(Win32ReparsePointsTest, OnlySymbolicLinksAndJunctionsAreLinks) {
  struct Case {
    unsigned long tag;
    bool link;
  };
  const Case cases[] = {
      {IO_REPARSE_TAG_SYMLINK, true},
      {IO_REPARSE_TAG_MOUNT_POINT, true},
      {0x9000001AUL, false},  // a cloud placeholder (Files On-Demand)
      {0x9000601AUL, false},  // a cloud placeholder of another provider slot
      {0x80000013UL, false},  // a deduplicated file
      {0x80000017UL, false},  // a file the system keeps compressed
      {0x8000001BUL, false},  // an app execution alias
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLinkReparseTag(c.tag), c.link) << std::hex << c.tag;
    EXPECT_EQ(IsLinkEntry(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, c.tag), c.link) << std::hex << c.tag;
    // The tag has a meaning only when the attribute marks the entry as a reparse point. Without
    // it, even the tag of a symbolic link must not make a link of a plain folder.
    EXPECT_FALSE(IsLinkEntry(FILE_ATTRIBUTE_DIRECTORY, c.tag)) << std::hex << c.tag;
  }
}

HWND SessionWindowOfThisProcess() {
  // Each search continues after the window found last. Another running program can have a window
  // of the same class, so only one that belongs to this process counts.
  for (HWND window = ::FindWindowExW(nullptr, nullptr, kSessionWindowClass, nullptr); window != nullptr;
       window = ::FindWindowExW(nullptr, window, kSessionWindowClass, nullptr)) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId()) return window;
  }
  return nullptr;
}

// A program of the graphical subsystem hears of the end of the session only through its top-level
// windows: the run is asked to wind down and given the time until it has.
TEST(Win32TerminationSignalsTest, TheEndOfTheSessionWindsTheRunDown) {
  ResetTerminationForTesting();
  auto signals = std::make_unique<TerminationSignals>();
  HWND window = SessionWindowOfThisProcess();
  if (window == nullptr) {
    // A desktop without a display driver (Wine without an X server) makes no window at all.
    const char* ci = std::getenv("CI");
    // A missing window fails the test where CI is set to something and only skips it elsewhere, so
    // the check cannot drop out of CI unnoticed.
    ASSERT_TRUE(ci == nullptr || *ci == '\0') << "no window for the session's end";
    GTEST_SKIP() << "no window can be made on this desktop (run under Xvfb as scripts/test.sh does)";
  }
  // This message only asks whether the session may end, and the user can still cancel it. The
  // window agrees, and no termination is requested yet.
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(TerminationRequested());

  // The listener stands for a run in progress and has to exist before the message is sent, as it
  // is what the window waits for. SendMessage returns only when the window has answered, so it is
  // called from a thread of its own.
  auto listening = std::make_unique<TerminationListener>();  // the run's loop
  std::future<LRESULT> ended = std::async(std::launch::async, [window] {
    return ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  });
  // Bounded, so that a request that never arrives fails the check below instead of hanging the
  // test.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!TerminationRequested() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(TerminationRequested());
  // The answer waits for the run, which ends here: the signals go with the run.
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The listener goes first and then the signals, in the order a run ends; after that the answer
  // must come within 2 seconds and the window must be gone.
  listening.reset();
  signals.reset();
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(SessionWindowOfThisProcess(), nullptr);
  ResetTerminationForTesting();
}

TEST(Win32InstanceLocksTest, OneHolderAtATimeReleasedFromAnyThread) {
  auto locks = MakeWin32InstanceLocks();
  // The process id keeps test programs that run at the same time from competing for one lock.
  const std::string name = "TarnwickUpdaterTest" + std::to_string(::GetCurrentProcessId());
  std::unique_ptr<InstanceLock> held = locks->TryAcquire(name, 0);
  ASSERT_NE(held, nullptr);
  // Asked by the thread that already holds the lock. A Windows mutex lets its owner in again, so
  // the refusal has to hold within one thread too.
  EXPECT_EQ(locks->TryAcquire(name, 50), nullptr);
  // Joined at once, so the release on the other thread is complete before the lock is asked for
  // again. Windows lets only the owning thread release a mutex, so the lock must cope with being
  // dropped elsewhere.
  std::thread([&held] { held.reset(); }).join();
  EXPECT_NE(locks->TryAcquire(name, 0), nullptr);
}

TEST(Win32RegistryTest, WritesAndReadsValuesOfTheCurrentUser) {
  const std::string key = "Software\\TarnwickTests\\" + std::to_string(::GetCurrentProcessId());
  auto registry = MakeWin32Registry();
  std::string value;
  EXPECT_FALSE(registry->ReadString(RegistryHive::CurrentUser, key, "Install Dir", &value));
  ASSERT_TRUE(registry->WriteString(RegistryHive::CurrentUser, key, "Install Dir", "C:\\Games\\T\xC3\xA4rnwick"));
  // Registry value names ignore case, so the lower-case name finds the value written as "Install
  // Dir".
  EXPECT_TRUE(registry->ReadString(RegistryHive::CurrentUser, key, "install dir", &value));
  EXPECT_EQ(value, "C:\\Games\\T\xC3\xA4rnwick");
  uint32_t number = 0;
  EXPECT_FALSE(registry->ReadDword(RegistryHive::CurrentUser, key, "Install Dir", &number));  // not a number
  HKEY opened = nullptr;
  // The number is written by direct system calls, so ReadDword is tested against a plain REG_DWORD
  // and not against the class's own writing. The key exists because WriteString made it above.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, WideText(key).c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &opened),
            ERROR_SUCCESS);
  const DWORD ten = 10;
  ::RegSetValueExW(opened, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ten), sizeof ten);
  ::RegCloseKey(opened);
  EXPECT_TRUE(registry->ReadDword(RegistryHive::CurrentUser, key, "Count", &number));
  EXPECT_EQ(number, 10u);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TarnwickTests");
  EXPECT_FALSE(registry->ReadString(RegistryHive::None, key, "Install Dir", &value));
}

TEST(Win32SystemInfoTest, AnswersForThisProcess) {
  auto system = MakeWin32SystemInfo();
  uint32_t major = 0;
  uint32_t minor = 0;
  EXPECT_TRUE(system->QueryVersion(&major, &minor));
  EXPECT_GE(major, 5u);
  // The elevation types of a Windows token run from 1 to 3: default, full and limited. Which one
  // applies depends on the account the tests run under, so only the range is checked.
  EXPECT_GE(system->ElevationType(), 1);
  EXPECT_LE(system->ElevationType(), 3);
  auto sid = system->UserSid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(sid->revision, 1);
  EXPECT_FALSE(sid->subAuthorities.empty());
  EXPECT_FALSE(system->DocumentsFolder().empty());
}

TEST(Win32SystemInfoTest, UsableProcessorsFollowTheAffinity) {
  DWORD_PTR process = 0;
  DWORD_PTR machine = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &machine));
  // Keeps the lowest set bit: for a mask of binary 1100, adding 1 to the complement gives ...0100,
  // and the two share only 0100. Taking a bit of the current mask matters, as the process may not
  // be allowed on processor 0.
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), lowest));
  const unsigned usable = MakeWin32SystemInfo()->UsableProcessors();
  // The full mask is restored before the result is judged, because the affinity applies to the
  // whole process and to the tests after this one.
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
  EXPECT_EQ(usable, 1u);
  EXPECT_GE(MakeWin32SystemInfo()->UsableProcessors(), 1u);
}

TEST(Win32ResourcesTest, TheResourceSectionHoldsTheListedFiles) {
  EmbeddedResources resources;
  // Reads the original from the source tree, so each embedded resource is compared byte for byte
  // with the file it was built from.
  auto file = [](const std::string& name) { return ReadFileBytes(std::string(TWK_SOURCE_DIR) + "/resources/" + name); };
  EXPECT_EQ(resources.Find("IDR_BACKGROUND", "PNG"), file("images/background.png"));
  // A numeric id is found both as plain digits and with a leading "#".
  EXPECT_EQ(resources.Find("109", "ICON"), file("images/icon.png"));
  EXPECT_EQ(resources.Find("#110", "RCDATA"), file("fonts/DejaVuSans-Bold.ttf"));
  auto lexicon = resources.Find("IDS_STRINGS", "CSV");
  ASSERT_TRUE(lexicon.has_value());
  // The lexicon keeps its byte order mark, which announces little-endian UTF-16.
  EXPECT_EQ(lexicon->substr(0, 2), "\xFF\xFE");
  // Name and type have to match together: a name that exists under another type is not found.
  EXPECT_EQ(resources.Find("IDS_STRINGS", "RCDATA"), std::nullopt);
  EXPECT_EQ(resources.Find("IDR_MISSING", "PNG"), std::nullopt);
}

}  // namespace
}  // namespace twk
