#include "patch/PatchProgressFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/Exception.h"
#include "fakes/TempDir.h"
#include "io/Path.h"

namespace twk {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

class PatchProgressFileTest : public ::testing::Test {
 protected:
  // Save, Recover and Remove take no path, so the folder has to be set before any of them is
  // called.
  PatchProgressFileTest() { journal_.SetFolder(dir_.Path()); }

  // A journal as Save writes it, for the version given.
  std::string JournalText(const std::string& version, const std::string& patchDir = "tempPatch") {
    PatchProgressFile source(test::DiskFiles());
    source.SetFolder(dir_.Path());
    source.SetPatchPath(JoinPath(dir_.Path(), patchDir));
    source.SetPatchedFilesPath(JoinPath(dir_.Path(), "tempPatch\\patched"));
    source.SetPatchUri("C:\\Updater\\patch_581582_" + version);
    source.SetVersion(version);
    source.SetAction(3);
    source.SetFile("data\\old.pak");
    EXPECT_TRUE(source.Save());
    std::string text = ReadFileBytes(Journal());
    std::filesystem::remove(Journal());
    return text;
  }

  std::string Journal() const { return dir_.File("PPF.xml"); }
  std::string Backup() const { return dir_.File("_PPF.xml"); }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  test::TempDir dir_;
  PatchProgressFile journal_{test::DiskFiles()};
};

TEST_F(PatchProgressFileTest, SaveAndLoadRoundTrip) {
  journal_.SetPatchPath("C:\\Games\\MP\\tempPatch");
  journal_.SetPatchedFilesPath("C:\\Games\\MP\\tempPatch\\patched");
  journal_.SetPatchUri("\\\\server\\patches & more");
  journal_.SetVersion("600100");
  ASSERT_TRUE(journal_.Save());
  const std::string text = ReadFileBytes(Journal());
  EXPECT_NE(text.find("<PatchStatus action=\"-1\" file=\"\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<RavuPatchStatus>\n    <PatchPath>", 0), 0u) << text;
  EXPECT_FALSE(Exists(Journal() + ".new"));

  PatchProgressFile loaded(test::DiskFiles());
  loaded.Load(Journal());
  EXPECT_EQ(loaded.GetPatchPath(), "C:\\Games\\MP\\tempPatch");
  EXPECT_EQ(loaded.GetPatchedFilesPath(), "C:\\Games\\MP\\tempPatch\\patched");
  EXPECT_EQ(loaded.GetPatchUri(), "\\\\server\\patches & more");
  EXPECT_EQ(loaded.GetVersion(), "600100");
  EXPECT_EQ(loaded.GetAction(), -1);
  EXPECT_EQ(loaded.GetFile(), "");
  EXPECT_FALSE(loaded.IsResuming());

  journal_.SetAction(7);
  journal_.SetFile("bin\\game.dll");
  ASSERT_TRUE(journal_.Save());
  loaded.Load(Journal());
  EXPECT_EQ(loaded.GetAction(), 7);
  EXPECT_EQ(loaded.GetFile(), "bin\\game.dll");
  EXPECT_EQ(loaded.GetStepKind(), "");

  // The step's kind is an extra attribute; a journal without it reads as before.
  journal_.SetStepKind("newDirectory");
  ASSERT_TRUE(journal_.Save());
  EXPECT_NE(ReadFileBytes(Journal()).find("<PatchStatus action=\"7\" file=\"bin\\game.dll\" kind=\"newDirectory\"/>"),
            std::string::npos);
  loaded.Load(Journal());
  EXPECT_EQ(loaded.GetStepKind(), "newDirectory");
}

TEST_F(PatchProgressFileTest, TextValuesOnLinesOfTheirOwn) {
  WriteFileBytes(Journal(),
                 "<RavuPatchStatus>\n  <PatchPath>\n    C:\\Games\\MP\\tempPatch\n  </PatchPath>\n"
                 "  <PatchedFilesPath> C:\\Games\\MP\\tempPatch\\patched </PatchedFilesPath>\n"
                 "  <PatchURI>\n\t\\\\server\\patches\n  </PatchURI>\n"
                 "  <PatchStatus action=\" 2\" file=\"a  b.txt\"/>\n  <Version>\n    600100\n  </Version>\n"
                 "</RavuPatchStatus>\n");
  PatchProgressFile loaded(test::DiskFiles());
  loaded.Load(Journal());
  EXPECT_EQ(loaded.GetPatchPath(), "C:\\Games\\MP\\tempPatch");
  EXPECT_EQ(loaded.GetPatchedFilesPath(), "C:\\Games\\MP\\tempPatch\\patched");
  EXPECT_EQ(loaded.GetPatchUri(), "\\\\server\\patches");
  EXPECT_EQ(loaded.GetVersion(), "600100");
  EXPECT_EQ(loaded.GetAction(), 2);
  EXPECT_EQ(loaded.GetFile(), "a  b.txt") << "attributes are kept as written";
}

TEST_F(PatchProgressFileTest, LoadFailsWithTheOneMessage) {
  const std::string good =
      "<R><PatchPath>p</PatchPath><PatchedFilesPath>s</PatchedFilesPath><PatchURI>u</PatchURI>"
      "<PatchStatus action=\"2\" file=\"f\"/><Version>9</Version></R>";
  auto without = [&](const std::string& part, const std::string& replacement = "") {
    std::string text = good;
    text.replace(text.find(part), part.size(), replacement);
    return text;
  };
  const std::string cases[] = {
      without("<PatchStatus action=\"2\" file=\"f\"/>"),
      without("action=\"2\"", "action=\"abc\""),
      without("action=\"2\""),
      without("file=\"f\""),
      without("<PatchURI>u</PatchURI>", "<PatchURI></PatchURI>"),
      without("<Version>9</Version>"),
      good.substr(0, good.size() / 2),
      "",
  };
  for (const std::string& text : cases) {
    WriteFileBytes(Journal(), text);
    PatchProgressFile loaded(test::DiskFiles());
    try {
      loaded.Load(Journal());
      ADD_FAILURE() << "loaded: " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind("Failed to load PatchProgressFile file.", 0), 0u) << text;
      EXPECT_EQ(e.Kind(), ErrorKind::General);
    }
  }
  WriteFileBytes(Journal(), good);
  PatchProgressFile loaded(test::DiskFiles());
  loaded.Load(Journal());
  EXPECT_EQ(loaded.GetAction(), 2);
}

TEST_F(PatchProgressFileTest, RecoverCoversEveryStartUpState) {
  const std::string journal = JournalText("600100");
  const std::string backup = JournalText("590500");
  const std::string damaged = journal.substr(0, journal.size() / 2);  // a save cut short
  enum Outcome { kResumed, kNothing, kUnrecoverable };
  struct Case {
    const char* what;
    std::optional<std::string> ppf, backupPpf;
    Outcome outcome;
    const char* version;  // loaded, when resumed
    bool ppfAfter;
  };
  const Case cases[] = {
      {"journal readable", journal, std::nullopt, kResumed, "600100", true},
      {"both readable: the journal wins, the backup goes", journal, backup, kResumed, "600100", true},
      {"journal unreadable, backup readable", damaged, backup, kResumed, "590500", true},
      {"only the backup, readable", std::nullopt, backup, kResumed, "590500", true},
      {"journal unreadable, no backup", damaged, std::nullopt, kUnrecoverable, "", false},
      {"journal unreadable, backup unreadable", damaged, "junk", kUnrecoverable, "", false},
      {"journal missing, backup unreadable", std::nullopt, "junk", kUnrecoverable, "", false},
      {"no journal at all", std::nullopt, std::nullopt, kNothing, "", false},
      {"journal leading outside the installation", JournalText("600100", "..\\elsewhere"), std::nullopt, kUnrecoverable, "", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Journal());
    std::filesystem::remove(Backup());
    if (c.ppf) WriteFileBytes(Journal(), *c.ppf);
    if (c.backupPpf) WriteFileBytes(Backup(), *c.backupPpf);
    PatchProgressFile recovered(test::DiskFiles());
    recovered.SetFolder(dir_.Path());
    Outcome outcome = kNothing;
    try {
      outcome = recovered.Recover() ? kResumed : kNothing;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::UnrecoverableBatch) << c.what;
      EXPECT_EQ(e.Message(), "Unrecoverable interrupted batch, reinstall necessary.") << c.what;
      outcome = kUnrecoverable;
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_EQ(Exists(Journal()), c.ppfAfter) << c.what;
    EXPECT_FALSE(Exists(Backup())) << c.what;
    if (outcome == kResumed) {
      EXPECT_EQ(recovered.GetVersion(), c.version) << c.what;
      EXPECT_EQ(recovered.GetAction(), 3) << c.what;
      EXPECT_EQ(recovered.GetFile(), "data\\old.pak") << c.what;
      // The journal left in place is the one that was loaded.
      PatchProgressFile again(test::DiskFiles());
      again.Load(Journal());
      EXPECT_EQ(again.GetVersion(), c.version) << c.what;
    }
  }
}

TEST_F(PatchProgressFileTest, CrashDuringSaveLeavesAReadableJournal) {
  journal_.SetPatchPath(JoinPath(dir_.Path(), "tempPatch"));
  journal_.SetPatchedFilesPath(JoinPath(dir_.Path(), "tempPatch\\patched"));
  journal_.SetPatchUri("uri");
  journal_.SetVersion("600100");
  journal_.SetAction(1);
  journal_.SetFile("a.txt");
  ASSERT_TRUE(journal_.Save());
  const std::string saved = ReadFileBytes(Journal());

  // Killed while writing the next journal: a truncated temporary file is left beside it.
  WriteFileBytes(Journal() + ".new", saved.substr(0, 40));
  PatchProgressFile recovered(test::DiskFiles());
  recovered.SetFolder(dir_.Path());
  ASSERT_TRUE(recovered.Recover());
  EXPECT_EQ(recovered.GetAction(), 1);
  EXPECT_EQ(recovered.GetFile(), "a.txt");

  // A save that cannot be written reports it and keeps the previous journal.
  std::filesystem::remove(Journal() + ".new");
  std::filesystem::create_directory(Journal() + ".new");
  journal_.SetAction(2);
  EXPECT_FALSE(journal_.Save());
  EXPECT_EQ(ReadFileBytes(Journal()), saved);

  // The next save after the crash replaces the leftover, and Remove clears every trace.
  std::filesystem::remove(Journal() + ".new");
  WriteFileBytes(Journal() + ".new", "leftover");
  ASSERT_TRUE(journal_.Save());
  WriteFileBytes(Journal() + ".new", "leftover");
  WriteFileBytes(Backup(), saved);
  EXPECT_TRUE(journal_.Remove());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(PatchProgressFileTest, CheckPathsConfined) {
  struct Case {
    const char* patchDir;
    const char* file;
    bool safe;
  };
  // An empty file name passes, since no step may have begun yet. "." is refused: the patch folder
  // has to lie below the installation folder and may not be that folder itself.
  const Case cases[] = {
      {"tempPatch", "data\\a.pak", true},
      {"tempPatch", "", true},
      {"tempPatch", "..\\..\\x", false},
      {"tempPatch", "C:\\x", false},
      {"..\\outside", "a", false},
      {".", "a", false},
  };
  for (const Case& c : cases) {
    journal_.SetPatchPath(JoinPath(dir_.Path(), c.patchDir));
    // Kept valid throughout the loop, so that the patch folder or the file name alone decides each
    // case.
    journal_.SetPatchedFilesPath(JoinPath(dir_.Path(), "tempPatch\\patched"));
    journal_.SetFile(c.file);
    bool safe = true;
    try {
      journal_.CheckPathsConfined();
    } catch (const Exception& e) {
      safe = false;
      EXPECT_EQ(e.Message().rfind("Unsafe path in PatchProgressFile file: ", 0), 0u);
    }
    EXPECT_EQ(safe, c.safe) << c.patchDir << " " << c.file;
  }
  // Now the other two values are valid, and the patched files path by itself must cause the
  // exception.
  journal_.SetPatchedFilesPath("\\somewhere\\else");
  journal_.SetPatchPath(JoinPath(dir_.Path(), "tempPatch"));
  journal_.SetFile("");
  EXPECT_THROW(journal_.CheckPathsConfined(), Exception);
}

}  // namespace
}  // namespace twk
