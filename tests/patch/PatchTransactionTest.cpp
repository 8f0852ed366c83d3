#include "patch/PatchTransaction.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/Exception.h"
#include "data/InstallationData.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/TempDir.h"
#include "io/Path.h"
#include "patch/PatchApplier.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "platform/Platform.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::WriteFileBytes;
using Kind = PatchTransaction::Recovery::Kind;

// An installation folder with a record, and the journals a stopped run may leave beside it.
class PatchTransactionTest : public ::testing::Test {
 public:
  PatchTransactionTest() : native_(dir_.Path()), install_(JoinPath(native_, std::string())) {
    install_.pop_back();
    WriteRecord("600100");
  }

  void WriteRecord(const std::string& version) {
    InstallationData record;
    record.SetFolder(install_);
    record.currentVersion = version;
    record.patcherVersion = "3";
    ASSERT_TRUE(record.Write(test::DiskFiles()));
  }
  void WriteJournal(const char* name, const std::string& version) {
    PatchProgressFile journal(test::DiskFiles());
    journal.SetFolder(install_);
    journal.SetPatchPath(JoinPath(install_, "tempPatch"));
    journal.SetPatchedFilesPath(JoinPath(install_, "tempPatch\\patched"));
    journal.SetPatchUri("/patch_581582_" + version);
    journal.SetVersion(version);
    journal.SetAction(2);
    journal.SetFile("data\\old.txt");
    ASSERT_TRUE(journal.Save());
    if (std::string(name) != "PPF.xml") fs::rename(native_ + "/PPF.xml", native_ + "/" + name);
  }
  PatchTarget Target(const std::string& version) const {
    PatchTarget target;
    target.installDir = install_;
    target.workDir = JoinPath(install_, "tempPatch");
    target.stagingDir = JoinPath(target.workDir, "patched");
    target.descriptionPath = JoinPath(target.workDir, "patchinfo.xml");
    target.address = "/patch_581582_" + version;
    target.version = version;
    return target;
  }
  std::string Recorded() const {
    InstallationData record;
    record.Read(test::DiskFiles(), install_);
    return record.currentVersion;
  }

  test::TempDir dir_;
  std::string native_;
  std::string install_;
};

TEST_F(PatchTransactionTest, RecoverDecidesWhatAStoppedRunLeft) {
  struct Case {
    const char* name;
    std::string recorded;
    std::function<void(PatchTransactionTest&)> leave;
    Kind kind;
    int completions;  // how often the chores ran again
    bool journalLeft;
  };
  const auto journalOf = [](const char* name, std::string version) {
    return [name, version](PatchTransactionTest& t) { t.WriteJournal(name, version); };
  };
  const auto garbage = [](const char* name) {
    return [name](PatchTransactionTest& t) { WriteFileBytes(t.native_ + "/" + name, "<RavuPatchStatus"); };
  };
  const Case cases[] = {
      {"nothing left", "600100", {}, Kind::Clean, 0, false},
      // Stopped after recording the new version: the chores run again, then the journal goes.
      {"recorded, journal of that version", "600100", journalOf("PPF.xml", "600100"), Kind::Finished, 1, false},
      // Stopped before the mark: the journal of a patch that never began.
      {"journal of another version", "600100", journalOf("PPF.xml", "600200"), Kind::Clean, 0, false},
      {"unreadable journal", "600100", garbage("PPF.xml"), Kind::Clean, 0, false},
      {"marked with a journal", "-1", journalOf("PPF.xml", "600200"), Kind::Resume, 0, true},
      {"marked, only the older journal", "-1", journalOf("_PPF.xml", "600200"), Kind::Resume, 0, true},
      {"marked, unreadable journal, readable older one", "-1",
       [](PatchTransactionTest& t) {
         t.WriteJournal("_PPF.xml", "600200");
         WriteFileBytes(t.native_ + "/PPF.xml", "<RavuPatchStatus");
       },
       Kind::Resume, 0, true},
      {"marked without a journal", "-1", {}, Kind::Reinstall, 0, false},
      {"marked, both journals unreadable", "-1",
       [&](PatchTransactionTest& t) {
         garbage("PPF.xml")(t);
         garbage("_PPF.xml")(t);
       },
       Kind::Reinstall, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(native_ + "/PPF.xml");
    fs::remove(native_ + "/_PPF.xml");
    WriteRecord(c.recorded);
    if (c.leave) c.leave(*this);
    InstallationData record;
    record.Read(test::DiskFiles(), install_);
    PatchProgressFile journal(test::DiskFiles());
    journal.SetFolder(install_);
    PatchTransaction transaction(test::DiskFiles(), record, journal);
    int completions = 0;
    std::string completedVersion;
    const PatchTransaction::Recovery recovery =
        transaction.Recover(install_, "patchinfo.xml", [&](const PatchTarget& target) {
          ++completions;
          completedVersion = target.version;
        });
    EXPECT_EQ(recovery.kind, c.kind);
    EXPECT_EQ(completions, c.completions);
    EXPECT_EQ(fs::exists(native_ + "/PPF.xml"), c.journalLeft);
    EXPECT_FALSE(fs::exists(native_ + "/_PPF.xml"));
    if (c.kind == Kind::Finished) {
      EXPECT_EQ(completedVersion, "600100");
    }
    if (c.kind == Kind::Resume) {
      EXPECT_EQ(recovery.target.version, "600200");
      EXPECT_EQ(recovery.target.address, "/patch_581582_600200");
      EXPECT_EQ(recovery.target.descriptionPath, JoinPath(install_, "tempPatch\\patchinfo.xml"));
      EXPECT_TRUE(journal.IsResuming());
    }
  }
}

// The journal reaches the disk before the mark, and nothing is marked when the journal cannot be
// saved: a stop in between leaves either the old version with a journal the next run discards, or
// the mark with a journal to resume from, never the mark alone.
TEST_F(PatchTransactionTest, BeginSavesTheJournalBeforeTheMark) {
  fs::create_directories(native_ + "/tempPatch/patched");
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    fs::remove(native_ + "/PPF.xml");
    WriteRecord("600100");
    test::FaultInjectingFileSystem faults(&test::DiskFiles());
    faults.FailAt(failAt);
    InstallationData record;
    record.Read(faults, install_);
    PatchProgressFile journal(faults);
    journal.SetFolder(install_);
    PatchTransaction transaction(faults, record, journal);
    bool failed = false;
    try {
      transaction.Begin(Target("600200"));
    } catch (const Exception& error) {
      failed = true;
      EXPECT_EQ(error.Kind(), ErrorKind::OperationFailed);
    }
    if (!faults.Fired()) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(Recorded(), "-1");
      break;
    }
    if (Recorded() == "-1") {
      EXPECT_TRUE(fs::exists(native_ + "/PPF.xml")) << "marked without a journal";
    }
    ASSERT_LT(failAt, 100);
  }
}

// A commit records the new version with the files the applier could not make what the
// description states, and removes the journal last.
TEST_F(PatchTransactionTest, CommitRecordsTheVersionAndWhatStillDiffers) {
  const std::string work = native_ + "/tempPatch";
  fs::create_directories(work + "/patched");
  WriteFileBytes(native_ + "/kept.txt", "kept");
  WriteFileBytes(work + "/patchinfo.xml",
                 "<?xml version=\"1.0\"?>\n<HaldenRavuPatch><FileChanges><delete Path=\"gone.txt\"/></FileChanges>"
                 "</HaldenRavuPatch>");
  WriteFileBytes(native_ + "/gone.txt", "an earlier version's");
  PatchInfoFile description;
  description.Load(test::DiskFiles(), JoinPath(install_, "tempPatch\\patchinfo.xml"));

  InstallationData record;
  record.Read(test::DiskFiles(), install_);
  PatchProgressFile journal(test::DiskFiles());
  journal.SetFolder(install_);
  PatchTransaction transaction(test::DiskFiles(), record, journal);
  transaction.Begin(Target("600200"));
  PatchApplier applier(test::DiskFiles(), nullptr);
  applier.Init(description, &journal, install_, JoinPath(install_, "tempPatch\\patched"),
               JoinPath(install_, "tempPatch"), nullptr, nullptr);
  bool journalDuringChores = false;
  transaction.Commit(applier, [&](const PatchTarget&) { journalDuringChores = fs::exists(native_ + "/PPF.xml"); });
  EXPECT_TRUE(journalDuringChores);
  EXPECT_FALSE(fs::exists(native_ + "/PPF.xml"));
  EXPECT_FALSE(fs::exists(native_ + "/gone.txt"));
  EXPECT_EQ(Recorded(), "600200");
  EXPECT_TRUE(record.filesToRepair.empty());
}

}  // namespace
}  // namespace twk
