#include "patch/PatchApplier.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/Exception.h"
#include "base/Log.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "data/InstallationData.h"
#include "download/HttpDownloader.h"
#include "fakes/ChildProcess.h"
#include "fakes/ErrorOf.h"
#include "fakes/FaultInjectingFileSystem.h"
#include "fakes/ForwardingFileSystem.h"
#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"
#include "io/CancelToken.h"
#include "io/FileMove.h"
#include "io/IStatusView.h"
#include "io/InstallationView.h"
#include "io/Path.h"
#include "log/LogFile.h"
#include "patch/CompleteBuild.h"
#include "patch/PatchArchiveWriter.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "patch/PatchTransaction.h"
#include "platform/DialogBackend.h"
#include "platform/ShownPath.h"
#include "ui/Localization.h"
#include "ui/MoveRetryDialog.h"

namespace twk {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
using Tree = std::map<std::string, std::string>;  // relative path ("/" separators) -> bytes

// Files of a folder, for byte-for-byte comparison, leaving out the names in skip (top level).
Tree ReadTree(const std::string& root, const std::set<std::string>& skip = {}) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it.depth() == 0 && skip.count(relative) != 0) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) tree[relative] = ReadFileBytes(it->path().string());
    if (it->is_directory()) tree[relative + "/"] = "";
  }
  return tree;
}

// The paths whose presence or bytes differ, for a readable failure; empty when the trees are equal.
std::string TreeDifference(const Tree& actual, const Tree& expected) {
  std::string out;
  for (const auto& [path, bytes] : actual) {
    auto it = expected.find(path);
    if (it == expected.end()) {
      out += "unexpected " + path + "; ";
    } else if (it->second != bytes) {
      out += "different " + path + "; ";
    }
  }
  for (const auto& entry : expected) {
    if (actual.count(entry.first) == 0) out += "missing " + entry.first + "; ";
  }
  return out;
}

void WriteTree(const std::string& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    if (path.back() == '/') {
      fs::create_directories(root + "/" + path);
    } else {
      WriteFileBytes(root + "/" + path, bytes);
    }
  }
}

// A memory file system when the machine has one: the update makes many durable writes, which
// cost milliseconds each on a disk.
std::string FastTemporaryParent() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path().string();
}

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xff);
  }
  return s;
}

// The installation before and after, and what a publisher would ship between them.
struct Versions {
  Tree before;
  Tree after;
};

Versions SampleVersions() {
  std::string game = Bytes(90000, 1);
  std::string newGame = game;
  newGame.replace(30000, 1000, Bytes(1000, 2));
  newGame += Bytes(3000, 3);
  Versions v;
  v.before = {{"readme.txt", "Tarnwick 590000\n"},
              {"bin/", ""},
              {"bin/game.dll", game},
              {"data/", ""},
              {"data/old.pak", Bytes(5000, 4)},
              {"data/keep.pak", Bytes(7000, 5)},
              {"obsolete/", ""},
              {"obsolete/x.bin", "x"},
              {"obsolete/deep/", ""},
              {"obsolete/deep/y.bin", "y"},
              {"maps2/", ""},
              {"maps2/stale.map", "stale"}};
  v.after = {{"readme.txt", "Tarnwick 600100, now with more\n"},
             {"bin/", ""},
             {"bin/game.dll", newGame},
             {"data/", ""},
             {"data/keep.pak", Bytes(7000, 5)},
             {"data/extra.pak", Bytes(9000, 6)},
             {"maps2/", ""},
             {"maps2/m1.map", Bytes(1234, 7)}};
  return v;
}

std::string NativeOf(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Publishes a patch from versions into folder: deltas made by xdelta3, entries compressed into two
// archives, and a description. The description content can be edited before it is written.
class Publisher {
 public:
  Publisher(const std::string& folder, const Versions& versions) : folder_(folder), versions_(versions) {
    fs::create_directories(folder);
    WriteTree(folder + "/old", versions.before);
    WriteTree(folder + "/new", versions.after);
  }

  // A delta entry rebuilding path from the old version; described: the path as the description
  // and the archive name it (another letter case, say), when not path itself.
  void Diff(const std::string& path, const std::string& archive, const std::string& described = "") {
    const std::string delta = folder_ + "/delta-" + std::to_string(content.diffFiles.size());
    const test::RunResult made = test::RunPeer("xdelta3", {"-e", "-f", "-S", "none", "-A=", "-s", folder_ + "/old/" + NativeOf(path),
                                                           folder_ + "/new/" + NativeOf(path), delta});
    ASSERT_EQ(made.exitCode, 0) << made.error;
    const std::string name = described.empty() ? path : described;
    Add(archive, name, delta);
    content.diffFiles.push_back({name, archive});
  }

  void New(const std::string& path, const std::string& archive, const std::string& described = "") {
    const std::string name = described.empty() ? path : described;
    Add(archive, name, folder_ + "/new/" + NativeOf(path));
    content.newFiles.push_back({name, archive});
  }

  // Writes the archives and the description; returns the description's path.
  std::string Finish() {
    for (auto& [name, writer] : writers_) writer->Close();
    const std::string description = folder_ + "/patchinfo.xml";
    EXPECT_TRUE(WritePatchDescription(test::DiskFiles(), description, content));
    return description;
  }

  std::string ArchivePath(const std::string& name) const { return folder_ + "/" + name; }
  std::set<std::string> Archives() const {
    std::set<std::string> names;
    for (const auto& entry : writers_) names.insert(entry.first);
    return names;
  }

  PatchInfoContent content;

 private:
  void Add(const std::string& archive, const std::string& entry, const std::string& source) {
    auto& writer = writers_[archive];
    if (!writer) writer = std::make_unique<PatchArchiveWriter>(test::DiskFiles(), ArchivePath(archive));
    writer->AddFile(entry, source, 1);
  }

  std::string folder_;
  Versions versions_;
  std::map<std::string, std::unique_ptr<PatchArchiveWriter>> writers_;
};

// The full sample patch: two changed files, two added, one file and one tree deleted, and one
// folder replaced (deleted with its contents, created again, filled); entries in two archives.
std::string PublishSample(Publisher& p) {
  p.Diff("readme.txt", "patch_1.dat");
  p.Diff("bin\\game.dll", "patch_2.dat");
  p.New("data\\extra.pak", "patch_1.dat");
  p.New("maps2/m1.map", "patch_2.dat");
  p.content.deletedFiles = {"data\\old.pak"};
  p.content.deletedDirectories = {"obsolete", "maps2"};
  p.content.newDirectories = {"maps2"};
  return p.Finish();
}

// A patch in which paths change kind: the file x becomes the folder x holding y.txt, the folder z
// becomes a file, a whole tree goes, and a read-only file is replaced by its new version.
Versions KindChangeVersions() {
  Versions v;
  v.before = {{"x", "x was a file"},     {"z/", ""},         {"z/inner.txt", "in z"},
              {"gone/", ""},             {"gone/deep/", ""}, {"gone/deep/a.bin", Bytes(2000, 9)},
              {"ro.dat", Bytes(8000, 10)}, {"keep.txt", "keep"}};
  std::string changed = Bytes(8000, 10);
  changed.replace(4000, 6, "EDITED");
  v.after = {{"x/", ""}, {"x/y.txt", "now inside x"}, {"z", "z is a file now"}, {"ro.dat", changed}, {"keep.txt", "keep"}};
  return v;
}

std::string PublishKindChanges(Publisher& p) {
  p.Diff("ro.dat", "patch_1.dat");
  p.New("x\\y.txt", "patch_1.dat");
  p.New("z", "patch_1.dat");
  p.content.deletedFiles = {"x"};
  p.content.deletedDirectories = {"z", "gone"};
  p.content.newDirectories = {"x"};
  return p.Finish();
}

// A patch whose deletions and folder steps span several batches of three: six files deleted in a
// folder that stays, the file x deleted and a folder below the path x created (which makes x a
// folder again), a whole tree deleted, a new folder. With batches of three the deletion of x and
// the creation of x\sub would share a batch.
Versions ManyStepVersions() {
  Versions v;
  v.before = {{"d/", ""}, {"d/kept.txt", "kept"}, {"x", "x was a file"}, {"old/", ""}, {"old/o.bin", Bytes(900, 11)}};
  for (int i = 1; i <= 6; ++i) v.before["d/f" + std::to_string(i)] = "deleted " + std::to_string(i);
  v.after = {{"d/", ""}, {"d/kept.txt", "kept"}, {"x/", ""}, {"x/sub/", ""}, {"x/sub/y.txt", "y below x"},
             {"n1/", ""}, {"n1/a.txt", Bytes(700, 12)}};
  return v;
}

std::string PublishManySteps(Publisher& p) {
  p.New("x\\sub\\y.txt", "patch_1.dat");
  p.New("n1\\a.txt", "patch_1.dat");
  for (int i = 1; i <= 6; ++i) p.content.deletedFiles.push_back("d\\f" + std::to_string(i));
  p.content.deletedFiles.push_back("x");
  p.content.deletedDirectories = {"old"};
  p.content.newDirectories = {"x\\sub", "n1"};
  return p.Finish();
}

class RecordingStatusView final : public IStatusView {
 public:
  void OnFileProgress(const std::string& fileName, int32_t perMille) override {
    names.push_back(fileName);
    values.push_back(perMille);
  }
  void OnProgress(const std::string&, int64_t, int64_t) override {}
  void OnFileDone(const std::string&) override {}
  std::vector<std::string> names;
  std::vector<int32_t> values;
};

// Cancels the token with the file progress report number at (counted from 1), and counts them.
struct CancelAtReport final : IStatusView {
  CancelAtReport(CancelToken* token, int report) : cancel(token), at(report) {}
  void OnFileProgress(const std::string&, int32_t) override {
    if (++calls == at) cancel->Cancel();
  }
  void OnProgress(const std::string&, int64_t, int64_t) override {}
  void OnFileDone(const std::string&) override {}
  CancelToken* cancel;
  int at;
  int calls = 0;
};

// Answers message boxes from a script; each answer may first change the world (close the file).
class ScriptedDialogs final : public DialogBackend {
 public:
  struct Answer {
    DialogResult result;
    std::function<void()> before;
  };
  DialogResult ShowMessageBox(const MessageBoxRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return DialogResult::Cancel;
    Answer answer = answers.front();
    answers.erase(answers.begin());
    if (answer.before) answer.before();
    return answer.result;
  }
  bool ShowLanguageDialog(const LanguageDialogRequest&, int*) override { return false; }
  std::vector<Answer> answers;
  std::vector<MessageBoxRequest> requests;
};

// An installation with its working folders, a published patch beside it, and the update flow's
// part around the applier: download, prepare, mark the record, save the journal, apply, record.
class Installation {
 public:
  static constexpr const char* kOld = "590000";
  static constexpr const char* kNew = "600100";

  explicit Installation(const Versions& versions, std::function<std::string(Publisher&)> publish = PublishSample,
                        std::set<std::string> readOnly = {}, PatchApplier::BatchLimits batches = {})
      : dir_(FastTemporaryParent()),
        root_(dir_.Path()),
        install_(root_ + "/install"),
        published_(root_ + "/published"),
        before_(versions.before),
        readOnly_(std::move(readOnly)),
        batches_(batches),
        publisher_(published_, versions) {
    Reset();
    descriptionSource_ = publish(publisher_);
  }

  // Puts the old version back, as it was before any update.
  void Reset() {
    // The system's removal: read-only files go too (Windows refuses to delete them otherwise).
    ASSERT_TRUE(test::DiskFiles().RemoveTree(install_));
    WriteTree(install_, before_);
    for (const std::string& path : readOnly_) {
      fs::permissions(install_ + "/" + path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    InstallationData record;
    record.SetFolder(Backslashed(install_));
    record.currentVersion = kOld;
    record.patcherVersion = "3";
    EXPECT_TRUE(record.Write(*files_));
  }

  // The file system every step of an update goes through from now on (not owned): the disk, or a
  // test's counting or fault-injecting wrapper of it.
  void UseFiles(FileSystem& files) { files_ = &files; }

  std::string InstallDir() const { return Backslashed(install_); }
  std::string PatchDir() const { return JoinPath(InstallDir(), "tempPatch"); }
  std::string StagingDir() const { return JoinPath(PatchDir(), "patched"); }
  const std::string& NativeInstall() const { return install_; }
  const std::string& Root() const { return root_; }
  Publisher& Published() { return publisher_; }

  // Where the sample patch's files go, as a transaction names them.
  PatchTarget Target() const {
    PatchTarget target;
    target.installDir = InstallDir();
    target.workDir = PatchDir();
    target.stagingDir = StagingDir();
    target.descriptionPath = JoinPath(PatchDir(), "patchinfo.xml");
    target.address = "/patch_581582_600100";
    target.version = kNew;
    return target;
  }

  // Stage one and two of a fresh update, the way the updater runs them: prepare, then the
  // transaction. Throws what they throw.
  void Update(PatchApplier* applier = nullptr, IStatusView* view = nullptr) {
    DeleteDirectory(*files_, StagingDir(), true);
    files_->MakeDirectories(StagingDir());
    const PatchTarget target = Target();
    if (!MoveOrCopyFile(*files_, CopyOfDescription(), target.descriptionPath)) throw Exception("description not copied");
    PatchInfoFile description;
    description.Load(*files_, target.descriptionPath);

    HttpDownloader downloader(*files_, test::SystemHttp());
    std::vector<DownloadJob> jobs;
    for (const std::string& name : description.ArchiveNames()) {
      jobs.push_back({"file://" + publisher_.ArchivePath(name), JoinPath(PatchDir(), name)});
    }
    if (!jobs.empty()) downloader.Start(jobs);
    PatchProgressFile journal(*files_);
    journal.SetFolder(InstallDir());
    PatchApplier own(*files_, nullptr);
    own.SetBatchLimits(batches_);
    PatchApplier& a = applier != nullptr ? *applier : own;
    a.Init(description, &journal, InstallDir(), StagingDir(), PatchDir(), view, &downloader);
    a.PreparePatch();

    InstallationData record;
    record.Read(*files_, InstallDir());
    PatchTransaction transaction(*files_, record, journal);
    transaction.Begin(target);
    transaction.Commit(a, [this](const PatchTarget& done) { Completion(done); });
  }

  // What the next run does, as the transaction recovers: finish a commit stopped after the new
  // version was recorded, resume from the journal when the installation is marked, start over
  // when it holds the old version.
  void Rerun() {
    InstallationData record;
    record.Read(*files_, InstallDir());
    PatchProgressFile journal(*files_);
    journal.SetFolder(InstallDir());
    PatchTransaction transaction(*files_, record, journal);
    const PatchTransaction::Recovery recovery =
        transaction.Recover(InstallDir(), "patchinfo.xml", [this](const PatchTarget& done) { Completion(done); });
    using Kind = PatchTransaction::Recovery::Kind;
    ASSERT_NE(recovery.kind, Kind::Reinstall) << "marked as being patched without a journal";
    if (recovery.kind != Kind::Resume) {
      if (record.currentVersion != kNew) Update();
      return;
    }
    PatchInfoFile description;
    description.Load(*files_, recovery.target.descriptionPath);
    PatchApplier applier(*files_, nullptr);
    applier.SetBatchLimits(batches_);
    applier.Init(description, &journal, InstallDir(), recovery.target.stagingDir, recovery.target.workDir, nullptr,
                 nullptr);
    transaction.Commit(applier, [this](const PatchTarget& done) { Completion(done); });
  }

  // The installation as the player sees it: the record and the journal left out (and the
  // working folder, which a failed preparation leaves).
  Tree Files() const {
    return ReadTree(install_, {"InstallationData.xml", "InstallationData.xml.new", "PPF.xml", "PPF.xml.new",
                               "tempPatch"});
  }
  // Whether the journal or the working folder is still there.
  bool LeftoversRemain() const {
    return fs::exists(install_ + "/PPF.xml") || fs::exists(install_ + "/_PPF.xml") ||
           fs::exists(install_ + "/tempPatch");
  }
  std::string RecordedVersion() const {
    InstallationData record;
    record.Read(*files_, InstallDir());
    return record.currentVersion;
  }

 private:
  static std::string Backslashed(const std::string& native) {
    const std::string joined = JoinPath(native, std::string());
    return joined.substr(0, joined.size() - 1);
  }

  std::string CopyOfDescription() {
    const std::string copy = root_ + "/patchinfo-copy.xml";
    fs::remove(copy);
    fs::copy_file(descriptionSource_, copy);
    return copy;
  }

  // The updater's chores after the commit, reduced to what a repeat must find done: a chore that
  // fails keeps the journal, so that the next run does it again.
  void Completion(const PatchTarget& target) const {
    if (!DeleteDirectory(*files_, target.workDir, true)) throw Exception("working folder not removed");
  }

  TempDir dir_;
  FileSystem* files_ = &test::DiskFiles();
  std::string root_;
  std::string install_;
  std::string published_;
  Tree before_;
  std::set<std::string> readOnly_;
  PatchApplier::BatchLimits batches_;
  Publisher publisher_;
  std::string descriptionSource_;
};

class PatchApplierTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeLocalization(test::ProgramResources()); }
};

TEST_F(PatchApplierTest, UpdatesTheInstallationByteForByte) {
  const Versions v = SampleVersions();
  Installation installation(v);
  RecordingStatusView view;
  installation.Update(nullptr, &view);
  EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
  EXPECT_EQ(installation.RecordedVersion(), Installation::kNew);
  // Eight changes: the four files of stage one, then the four deletions and creations.
  const std::vector<int32_t> expected = {125, 250, 375, 500, 625, 750, 875, 1000};
  EXPECT_EQ(view.values, expected);
  EXPECT_EQ(view.names.front(), "readme.txt");
  EXPECT_EQ(view.names[1], "game.dll");
}

TEST_F(PatchApplierTest, ProgressOfFourChangesIsInQuarters) {
  Versions v = SampleVersions();
  Installation installation(v, [](Publisher& p) {
    p.New("data\\extra.pak", "patch_1.dat");
    p.New("maps2\\m1.map", "patch_1.dat");
    p.content.deletedFiles = {"data\\old.pak"};
    p.content.newDirectories = {"maps2"};
    return p.Finish();
  });
  RecordingStatusView view;
  installation.Update(nullptr, &view);
  EXPECT_EQ(view.values, (std::vector<int32_t>{250, 500, 750, 1000}));
}

// The trace records of both phases and of the archive, in order; a patch without files to build
// still logs the three lines of the preparation.
TEST_F(PatchApplierTest, TracesEachPhaseAndFile) {
  const Versions v = SampleVersions();
  const std::string gameSize = std::to_string(v.before.at("bin/game.dll").size());
  const std::string readmeSize = std::to_string(v.before.at("readme.txt").size());
  struct Case {
    const char* name;
    std::function<std::string(Publisher&)> publish;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"the sample patch", PublishSample,
       {"PatchApplier: PreparePatch Start", "PatchApplier: Applying diff files",
        "PatchArchive: Decoding file: readme.txt", "PatchApplier: Patching file readme.txt. Size: " + readmeSize,
        "PatchArchive: Decoding file: " + ShownPath("bin\\game.dll"),
        "PatchApplier: Patching file " + ShownPath("bin\\game.dll") + ". Size: " + gameSize,
        "PatchApplier: Adding new files", "PatchArchive: Decoding file: " + ShownPath("data\\extra.pak"),
        "PatchArchive: Decoding file: " + ShownPath("maps2/m1.map"),
        "PatchApplier: ApplyPatch Start", "PatchApplier: Steps done: 4 in 1 batch"}},
      {"only deletions",
       [](Publisher& p) {
         p.content.deletedFiles = {"data\\old.pak"};
         return p.Finish();
       },
       {"PatchApplier: PreparePatch Start", "PatchApplier: Applying diff files", "PatchApplier: Adding new files",
        "PatchApplier: ApplyPatch Start", "PatchApplier: Steps done: 1 in 1 batch"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir logDir;
    test::ScopedEnvironment temporary(test::kTemporaryFolderVariable, logDir.Path());
    Installation installation(v, c.publish);
    OpenLog(test::DiskFiles(), test::SystemClock(), "CorvaneUpdater.log");
    installation.Update();
    CloseLog();
    // "<time> PatchApplier(<line>): Trace: <message>"; records of other units are left out.
    std::vector<std::string> records;
    std::istringstream lines(ReadFileBytes(test::PrivateTemporaryFolder(logDir.Path()) + "/CorvaneUpdater.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const std::string unit : {"PatchApplier", "PatchArchive"}) {
        const size_t at = line.find(" " + unit + "(");
        const size_t level = line.find("): Trace: ", at);
        if (at != std::string::npos && level != std::string::npos) {
          records.push_back(unit + ": " + line.substr(level + 10));
        }
      }
    }
    EXPECT_EQ(records, c.records);
  }
}

TEST_F(PatchApplierTest, DescriptionWithoutFilesOnlyDeletes) {
  Versions v = SampleVersions();
  Installation installation(v, [](Publisher& p) {
    p.content.deletedFiles = {"data\\old.pak", "data\\never-there.pak"};
    p.content.deletedDirectories = {"obsolete", "not-there-either"};
    return p.Finish();
  });
  installation.Update();
  Tree expected = v.before;
  for (const char* gone : {"data/old.pak", "obsolete/", "obsolete/x.bin", "obsolete/deep/", "obsolete/deep/y.bin"}) {
    expected.erase(gone);
  }
  EXPECT_EQ(TreeDifference(installation.Files(), expected), "");
}

// Every kind of path a description holds, each with a value that must be refused when the
// description is loaded, before anything is touched.
TEST_F(PatchApplierTest, RefusesPathsThatLeaveTheirFolder) {
  const char* unsafe[] = {"..\\outside.txt", "a\\..\\..\\outside.txt", "/etc/passwd", "\\abs.txt",
                          "C:\\Windows\\x.dll", "", ".", "data\\.."};
  using Edit = std::function<void(PatchInfoContent&, const std::string&)>;
  const std::pair<const char*, Edit> places[] = {
      {"diff Path", [](PatchInfoContent& c, const std::string& p) { c.diffFiles.push_back({p, "patch_1.dat"}); }},
      {"new Path", [](PatchInfoContent& c, const std::string& p) { c.newFiles.push_back({p, "patch_1.dat"}); }},
      {"new File", [](PatchInfoContent& c, const std::string& p) { c.newFiles.push_back({"data\\z.pak", p}); }},
      {"deleted file", [](PatchInfoContent& c, const std::string& p) { c.deletedFiles.push_back(p); }},
      {"deleted directory", [](PatchInfoContent& c, const std::string& p) { c.deletedDirectories.push_back(p); }},
      {"new directory", [](PatchInfoContent& c, const std::string& p) { c.newDirectories.push_back(p); }},
  };
  const Versions v = SampleVersions();
  Installation installation(v);
  WriteFileBytes(installation.Root() + "/outside.txt", "keep me");
  const Tree before = ReadTree(installation.Root(), {"published"});
  for (const auto& [place, edit] : places) {
    for (const char* path : unsafe) {
      SCOPED_TRACE(std::string(place) + ": '" + path + "'");
      PatchInfoContent content = installation.Published().content;
      // The unsafe entry comes last, so that a late check would already have changed things.
      edit(content, path);
      const std::string descriptionPath = installation.Root() + "/unsafe.xml";
      ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), descriptionPath, content));
      PatchInfoFile description;
      EXPECT_THROW(description.Load(test::DiskFiles(), descriptionPath), Exception);
      // Nothing of it can reach the applier.
      EXPECT_TRUE(description.DiffFiles().empty() && description.NewFiles().empty() &&
                  description.DeletedFiles().empty() && description.DeletedDirectories().empty() &&
                  description.NewDirectories().empty());
      fs::remove(descriptionPath);
      EXPECT_EQ(TreeDifference(ReadTree(installation.Root(), {"published"}), before), "");
    }
  }
}

TEST_F(PatchApplierTest, PreparationFailures) {
  struct Case {
    const char* name;
    std::function<void(Installation&)> breakIt;
    ErrorKind kind;
    std::string messageStart;
  };
  const Case cases[] = {
      {"installed file missing",
       [](Installation& i) { fs::remove(i.NativeInstall() + "/bin/game.dll"); }, ErrorKind::DeltaFailed,
       "Failed to apply delta file "},
      {"archive not published", [](Installation& i) { fs::remove(i.Published().ArchivePath("patch_2.dat")); },
       ErrorKind::PatchDownloadFailed, "Failed to download patch file."},
      {"installed file of other content",
       [](Installation& i) { WriteFileBytes(i.NativeInstall() + "/bin/game.dll", Bytes(90000, 99)); },
       ErrorKind::DeltaFailed, "Failed to apply delta file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Versions v = SampleVersions();
    Installation installation(v);
    c.breakIt(installation);
    const Tree broken = installation.Files();
    try {
      installation.Update();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), c.kind);
      EXPECT_EQ(e.Message().substr(0, c.messageStart.size()), c.messageStart) << e.Message();
    }
    EXPECT_EQ(TreeDifference(installation.Files(), broken), "");
    EXPECT_EQ(installation.RecordedVersion(), Installation::kOld);
  }
}

#ifndef _WIN32  // Wine makes no symbolic links
// Someone who can write to the installation plants links in place of the files the engine opens:
// the patch fails, and the files the links point to are neither read as the installed version nor
// overwritten. A link where a decoded delta would once have been written is never touched either:
// deltas go from the archive into the decoder without a file of their own.
TEST_F(PatchApplierTest, LinksInPlaceOfTheEnginesFilesAreNeverFollowed) {
  struct Case {
    const char* name;
    std::function<std::string(Installation&)> plant;  // returns the file the link points to
    bool fails;
  };
  const Case cases[] = {
      {"installed file",
       [](Installation& i) {
         const std::string outside = i.Root() + "/elsewhere.dll";
         fs::rename(i.NativeInstall() + "/bin/game.dll", outside);
         fs::create_symlink(outside, i.NativeInstall() + "/bin/game.dll");
         return outside;
       },
       true},
      {"delta file of earlier versions",
       [](Installation& i) {
         const std::string victim = i.Root() + "/victim";
         WriteFileBytes(victim, "theirs");
         fs::create_directories(i.NativeInstall() + "/tempPatch");
         fs::create_symlink(victim, i.NativeInstall() + "/tempPatch/diffTempFile.dz");
         return victim;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Versions v = SampleVersions();
    Installation installation(v);
    const std::string target = c.plant(installation);
    const std::string before = ReadFileBytes(target);
    if (c.fails) {
      EXPECT_THROW(installation.Update(), Exception);
    } else {
      installation.Update();
    }
    EXPECT_EQ(ReadFileBytes(target), before);
    EXPECT_EQ(installation.RecordedVersion(), c.fails ? Installation::kOld : Installation::kNew);
  }
}
#endif

// A manifest of the sample's new tree, naming the files as the sample publishes them.
void DescribeSampleTree(Publisher& p, const Versions& v) {
  p.content.manifest.hasManifest = true;
  for (const auto& [path, bytes] : v.after) {
    if (path.empty() || path.back() == '/') continue;
    std::string described = path;
    if (path == "bin/game.dll") described = "bin\\game.dll";
    if (path == "data/extra.pak") described = "data\\extra.pak";
    p.content.manifest.files[described] = FileIdentity{static_cast<int64_t>(bytes.size()), Sha256Of(bytes)};
  }
}

TEST_F(PatchApplierTest, StagedFilesAreCheckedAgainstTheManifest) {
  // The sample with a manifest of the new tree, one entry changed as a case says.
  struct Case {
    const char* name;
    std::function<void(PatchManifest&)> edit;
    bool required;  // every staged file needs an entry
    std::string error;  // start of the message; empty: the patch is applied
  };
  const std::string rebuilt =
      "The rebuilt file " + ShownPath("bin\\game.dll") + " is not the one the description states: ";
  const Case cases[] = {
      {"as built", [](PatchManifest&) {}, true, ""},
      {"other bytes of a delta's result", [](PatchManifest& m) { m.files["bin\\game.dll"].sha256[0] ^= 1; }, false, rebuilt},
      {"other size", [](PatchManifest& m) { m.files["bin\\game.dll"].size += 1; }, false, rebuilt},
      {"other bytes of a new file", [](PatchManifest& m) { m.files["maps2/m1.map"].sha256[31] ^= 1; }, false,
       "The rebuilt file " + ShownPath("maps2/m1.map") + " is not the one the description states: "},
      {"no entry, not required", [](PatchManifest& m) { m.files.erase("readme.txt"); }, false, ""},
      {"no entry, required", [](PatchManifest& m) { m.files.erase("readme.txt"); }, true,
       "The description states no size and SHA-256 for readme.txt, so it cannot be verified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Versions v = SampleVersions();
    Installation installation(v, [&](Publisher& p) {
      DescribeSampleTree(p, v);
      c.edit(p.content.manifest);
      return PublishSample(p);
    });
    const Tree before = installation.Files();
    PatchApplier applier(test::DiskFiles(), nullptr);
    applier.SetRequireManifest(c.required);
    if (c.error.empty()) {
      installation.Update(&applier);
      EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
      continue;
    }
    try {
      installation.Update(&applier);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::ReleaseNotVerified);
      EXPECT_EQ(e.Message().substr(0, c.error.size()), c.error) << e.Message();
    }
    EXPECT_EQ(TreeDifference(installation.Files(), before), "");
    EXPECT_EQ(installation.RecordedVersion(), Installation::kOld);
  }
}

// Bytes of the file root, or of the files below it.
int64_t BytesBelow(const std::string& root) {
  int64_t total = 0;
  if (!fs::exists(root)) return 0;
  if (fs::is_regular_file(root)) return static_cast<int64_t>(fs::file_size(root));
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) total += static_cast<int64_t>(entry.file_size());
  }
  return total;
}

TEST_F(PatchApplierTest, PreparationWritesNoMoreThanTheReleaseStates) {
  // The staged files of the sample take 103,265 bytes. SpaceRequirement sizes only the free-space
  // check, so one that understates them fails nothing; what bounds the output is the sizes the
  // manifest states of the files the patch builds (when it states them all).
  struct Case {
    const char* what;
    int64_t requirement;
    int64_t understated;  // bytes the manifest leaves out of maps2/m1.map, the last file built; -1: no manifest
    std::string message;  // empty: the patch is applied
  };
  const Case cases[] = {
      {"ample", 1 << 20, -1, ""},
      {"none given", -1, -1, ""},
      {"understated, no manifest", 60000, -1, ""},
      {"understated, with a manifest", 1000, 0, ""},
      {"a manifest that understates a file", -1, 10,
       "Output exceeds the sizes the release states of its files of 103255 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Versions v = SampleVersions();
    Installation installation(v, [&](Publisher& p) {
      p.content.spaceRequirement = c.requirement;
      if (c.understated >= 0) {
        DescribeSampleTree(p, v);
        p.content.manifest.files["maps2/m1.map"].size -= c.understated;
      }
      return PublishSample(p);
    });
    try {
      installation.Update();
      EXPECT_EQ(c.message, "");
      EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_LE(BytesBelow(NativeOf(installation.StagingDir())), 103265 - c.understated);
      EXPECT_EQ(installation.RecordedVersion(), Installation::kOld);
    }
  }
}

TEST_F(PatchApplierTest, MissingInstalledFileNamesDeltaAndPath) {
  const Versions v = SampleVersions();
  Installation installation(v);
  fs::remove(installation.NativeInstall() + "/bin/game.dll");
  try {
    installation.Update();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    const std::string installed = ShownPath(JoinPath(installation.InstallDir(), "bin\\game.dll"));
    const std::string delta = ShownPath(JoinPath(JoinPath(installation.PatchDir(), "patch_2.dat"), "bin\\game.dll"));
    EXPECT_EQ(e.Message(), "Failed to apply delta file " + delta + " on " + installed +
                               ". Source message: Failed to open file: " + installed);
  }
}

// Counts the opens for reading of each path and records the paths of opens that create a file.
class OpenCountingFileSystem final : public test::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (mode.access == FileAccess::Read) ++reads_[NativeOf(path)];
      if (mode.creation != FileCreation::OpenExisting) created_.push_back(NativeOf(path));
    }
    return ForwardingFileSystem::OpenFile(path, mode);
  }
  int Reads(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_[NativeOf(path)];
  }
  std::vector<std::string> Created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> reads_;
  std::vector<std::string> created_;
};

// Every file is hashed once on its way: a delta's result as it is written, not read back when it is
// checked while staged. After the moves every file of the manifest is checked, but the files checked
// while staged are not read again: a file the patch does not touch is hashed, a moved-in one only
// found and measured.
TEST_F(PatchApplierTest, EachFileIsHashedOnceOnItsWay) {
  const Versions v = SampleVersions();
  Installation installation(v, [&](Publisher& p) {
    DescribeSampleTree(p, v);
    return PublishSample(p);
  });
  // No build is published: nothing differs, so none is asked for.
  OpenCountingFileSystem counting(&test::DiskFiles());
  installation.UseFiles(counting);
  CompleteBuild build(counting, nullptr, installation.Root() + "/build_600100",
                      JoinPath(installation.PatchDir(), "build"), nullptr);
  PatchApplier applier(counting, nullptr);
  applier.SetRepairSource(&build);
  installation.Update(&applier);

  EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
  const std::string installed = installation.NativeInstall() + "/";
  EXPECT_EQ(counting.Reads(installed + "data/keep.pak"), 1);
  EXPECT_EQ(counting.Reads(installed + "data/extra.pak"), 0);
  EXPECT_EQ(counting.Reads(installed + "maps2/m1.map"), 0);
  const std::string staged = NativeOf(installation.StagingDir()) + "/";
  EXPECT_EQ(counting.Reads(staged + "bin/game.dll"), 0);
  EXPECT_EQ(counting.Reads(staged + "readme.txt"), 0);
}

// Every delta streams from its archive entry into the decoder: nothing but the staged files is
// written while the files are built, and an archive serving several files is opened once.
TEST_F(PatchApplierTest, DeltasStreamFromAnArchiveOpenedOnce) {
  const Versions v = SampleVersions();
  Installation installation(v, [](Publisher& p) {
    p.Diff("readme.txt", "patch_1.dat");
    p.Diff("bin\\game.dll", "patch_1.dat");
    p.New("data\\extra.pak", "patch_1.dat");
    p.content.deletedFiles = {"data\\old.pak"};
    return p.Finish();
  });
  OpenCountingFileSystem counting(&test::DiskFiles());
  installation.UseFiles(counting);
  installation.Update();

  const std::string archive = NativeOf(JoinPath(installation.PatchDir(), "patch_1.dat"));
  EXPECT_EQ(counting.Reads(archive), 1);
  const std::string staging = NativeOf(installation.StagingDir()) + "/";
  for (const std::string& created : counting.Created()) {
    // The downloader writes the archive; the journal and the record are written after the files.
    if (created == archive || created.rfind(staging, 0) == 0) continue;
    EXPECT_EQ(created.find("tempPatch"), std::string::npos) << created;
  }
  for (const char* path : {"readme.txt", "bin/game.dll", "data/extra.pak"}) {
    EXPECT_TRUE(ReadFileBytes(installation.NativeInstall() + "/" + path) == v.after.at(path)) << path;
  }
}

// The syncs of a patch grow with its folders and steps, not with its files: the staged files and
// the moves are made durable by one sync of the file system each, not one sync a file.
TEST_F(PatchApplierTest, SyncsDoNotGrowWithTheFiles) {
  Versions v;
  v.before = {{"readme.txt", "old"}};
  v.after = v.before;
  for (const char* folder : {"a", "b", "c"}) {
    v.after[std::string(folder) + "/"] = "";
    for (int i = 0; i < 40; ++i) v.after[std::string(folder) + "/f" + std::to_string(i)] = Bytes(300, i);
  }
  Installation installation(v, [](Publisher& p) {
    for (const char* folder : {"a", "b", "c"}) {
      p.content.newDirectories.push_back(folder);
      for (int i = 0; i < 40; ++i) p.New(std::string(folder) + "\\f" + std::to_string(i), "patch_1.dat");
    }
    return p.Finish();
  });
  test::FaultInjectingFileSystem recorder(&test::DiskFiles());
  recorder.SetRecording(true);
  installation.UseFiles(recorder);
  installation.Update();

  int syncs = 0;
  for (const std::string& call : recorder.Calls()) {
    // A durable rename syncs its folder.
    if (call.rfind("Sync", 0) == 0 || call.rfind("RenameReplacing ", 0) == 0) ++syncs;
  }
  // 120 files in 3 new folders: the journal's saves, the record's writes, a sync per step and a
  // few of the file systems; a sync a file would be over 120.
  EXPECT_LT(syncs, 40) << testing::PrintToString(recorder.Calls());
  EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
}

TEST_F(PatchApplierTest, CancelStopsPreparationWithAborted) {
  const Versions v = SampleVersions();
  struct Case {
    const char* name;
    bool cancelledBefore;  // the token is cancelled before the preparation starts
    int reports;           // progress reports the preparation makes
  };
  const Case cases[] = {{"cancelled before", true, 0}, {"cancelled at the first report", false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation installation(v);
    CancelToken cancel;
    if (c.cancelledBefore) cancel.Cancel();
    PatchApplier applier(test::DiskFiles(), nullptr);
    applier.SetCancelToken(&cancel);
    // The first progress report comes after the first check; cancelling there stops before the
    // second file.
    CancelAtReport view(&cancel, 1);
    try {
      installation.Update(&applier, &view);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::Aborted);
      EXPECT_EQ(e.Message(), "");
    }
    EXPECT_EQ(view.calls, c.reports);
    EXPECT_EQ(TreeDifference(installation.Files(), v.before), "");
  }
}

TEST_F(PatchApplierTest, WaitForArchiveWithoutDownloaderOrCancelled) {
  const Versions v = SampleVersions();
  Installation installation(v);
  PatchInfoFile description;
  description.Load(test::DiskFiles(), installation.Root() + "/published/patchinfo.xml");
  PatchProgressFile journal(test::DiskFiles());
  PatchApplier applier(test::DiskFiles(), nullptr);
  applier.Init(description, &journal, installation.InstallDir(), installation.StagingDir(), installation.PatchDir(),
               nullptr, nullptr);
  try {
    applier.PreparePatch();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No downloader set.");
  }

  // A download stopped before it delivers its archive ends the wait as a cancel.
  fs::create_directories(installation.NativeInstall() + "/tempPatch");
  HttpDownloader downloader(test::DiskFiles(), test::SystemHttp());
  downloader.Start({{"file://" + installation.Root() + "/no-such-archive", JoinPath(installation.PatchDir(), "x")}});
  downloader.StopDownloads();
  applier.Init(description, &journal, installation.InstallDir(), installation.StagingDir(), installation.PatchDir(),
               nullptr, &downloader);
  try {
    applier.PreparePatch();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::Aborted) << e.Message();
  }
}

// A journal naming a step makes ApplyPatch skip what came before it and redo the batch that it
// began, without a journal write; every later batch is journaled, and so is the end of the steps.
TEST_F(PatchApplierTest, ResumesAtTheJournaledStep) {
  constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(1);
  struct Case {
    int32_t action;
    const char* file;
    PatchApplier::BatchLimits batches;
    std::vector<bool> stillThere;  // a.bin, b.bin, c.bin afterwards
    int journalWrites;
  };
  const Case cases[] = {
      {1, "b.bin", {4096, kNoTimeLimit}, {true, false, false}, 1},  // b.bin and c.bin redone as one batch, the end mark
      {1, "b.bin", {1, kNoTimeLimit}, {true, false, false}, 2},     // c.bin's batch, the end mark
      {-1, "", {4096, kNoTimeLimit}, {false, false, false}, 1},     // nothing begun: all done in the first batch
      {-1, "", {1, kNoTimeLimit}, {false, false, false}, 3},        // all done, all but the first batch journaled
      {-1, "", {4096, std::chrono::milliseconds(0)}, {false, false, false}, 3},  // out of time after each step
      {2, "c.bin", {4096, kNoTimeLimit}, {true, true, false}, 1},
      {3, "", {4096, kNoTimeLimit}, {true, true, true}, 0},         // the steps were done; only moves were left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " in batches of " + std::to_string(c.batches.steps) + " steps, " +
                 std::to_string(c.batches.time.count()) + " ms");
    TempDir dir;
    const std::string install = dir.Path();
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteFileBytes(dir.File(name), name);
    PatchInfoContent content;
    content.deletedFiles = {"a.bin", "b.bin", "c.bin"};
    ASSERT_TRUE(WritePatchDescription(test::DiskFiles(), dir.File("patchinfo.xml"), content));
    PatchInfoFile description;
    description.Load(test::DiskFiles(), dir.File("patchinfo.xml"));
    test::FaultInjectingFileSystem recorder(&test::DiskFiles());
    PatchProgressFile journal(recorder);
    journal.SetFolder(install);
    journal.SetAction(c.action);
    journal.SetFile(c.file);
    journal.SetResuming(true);

    recorder.SetRecording(true);
    PatchApplier applier(recorder, nullptr);
    applier.SetBatchLimits(c.batches);
    applier.Init(description, &journal, install, install + "/staging", install + "/work", nullptr, nullptr);
    applier.ApplyPatch();

    EXPECT_EQ(fs::exists(dir.File("a.bin")), c.stillThere[0]);
    EXPECT_EQ(fs::exists(dir.File("b.bin")), c.stillThere[1]);
    EXPECT_EQ(fs::exists(dir.File("c.bin")), c.stillThere[2]);
    int writes = 0;
    for (const std::string& call : recorder.Calls()) {
      if (call.find("RenameReplacing") == 0 && call.find("PPF.xml") != std::string::npos) ++writes;
    }
    EXPECT_EQ(writes, c.journalWrites);
  }
}

// A description written on Windows names files in another letter case than the installation
// holds them. Through the installation view, as on Windows, each name reaches the one file it
// means: the deletion deletes it, the delta is applied to it, the new version replaces it.
TEST_F(PatchApplierTest, WindowsCasedDescriptionReachesTheInstalledFiles) {
  Versions v;
  const std::string dll = Bytes(20000, 21);
  std::string newDll = dll;
  newDll.replace(5000, 8, "PATCHED!");
  v.before = {{"same.txt", "old"}, {"bin/", ""}, {"bin/game.dll", dll}, {"data/", ""}, {"data/extra.pak", "old extra"}};
  v.after = {{"bin/", ""}, {"bin/game.dll", newDll}, {"data/", ""}, {"data/extra.pak", "new extra"}};
  Installation installation(v, [](Publisher& p) {
    p.Diff("bin\\game.dll", "patch_1.dat", "BIN\\Game.DLL");
    p.New("data\\extra.pak", "patch_1.dat", "Data\\EXTRA.pak");
    p.content.deletedFiles = {"SAME.TXT"};
    return p.Finish();
  });
  InstallationFileSystem view(test::DiskFiles());
  view.Open(installation.InstallDir());
  installation.UseFiles(view);
  installation.Update();
  EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
  EXPECT_EQ(installation.RecordedVersion(), Installation::kNew);
}

#ifndef _WIN32  // a Windows file system cannot hold two names that differ only in case
// Two entries that differ only in letter case are not guessed between: the deletion is left
// undone (logged with both names, as a failed deletion is) and neither is touched.
TEST_F(PatchApplierTest, NamesThatDifferOnlyInCaseAreLeftAlone) {
  Versions v;
  v.before = {{"data/", ""}, {"data/Same.txt", "one"}, {"data/same.txt", "two"}, {"keep.txt", "keep"}};
  v.after = v.before;
  Installation installation(v, [](Publisher& p) {
    p.content.deletedFiles = {"data\\SAME.TXT"};
    return p.Finish();
  });
  InstallationFileSystem view(test::DiskFiles());
  view.Open(installation.InstallDir());
  installation.UseFiles(view);
  installation.Update();
  EXPECT_EQ(TreeDifference(installation.Files(), v.before), "");
  EXPECT_EQ(installation.RecordedVersion(), Installation::kNew);
}
#endif

TEST_F(PatchApplierTest, ListsFilesBeforeSubdirectories) {
  TempDir dir;
  WriteTree(dir.Path(), {{"b/x", "1"}, {"a", "2"}, {"b/c/y", "3"}, {"b/z", "4"}, {"empty/", ""}});
  const std::string root = JoinPath(dir.Path(), "");
  const std::string base = root.substr(0, root.size() - 1);
  std::vector<std::string> files = PatchApplier::ListFilesRecursive(test::DiskFiles(), base);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], base + "\\a");
  // Within one folder the order is the file system's; the files of b come before those of b\c.
  EXPECT_EQ(files[3], base + "\\b\\c\\y");
  std::set<std::string> middle = {files[1], files[2]};
  EXPECT_EQ(middle, (std::set<std::string>{base + "\\b\\x", base + "\\b\\z"}));
  EXPECT_TRUE(PatchApplier::ListFilesRecursive(test::DiskFiles(), base + "\\missing").empty());
}

// The question reaches the user through the dialog the workflow gives the applier.
TEST_F(PatchApplierTest, MoveAsksToRetryUntilTheUserCancels) {
  TempDir dir;
  const std::string source = dir.File("staged.bin");
  const std::string target = dir.File("target.bin");
  struct Case {
    const char* name;
    std::vector<ScriptedDialogs::Answer> answers;
    bool moved;
    size_t boxes;
  };
  // A non-empty directory in the way makes every move fail until it is taken away.
  auto unblock = [&] { fs::remove_all(target); };
  const Case cases[] = {
      {"retry after closing", {{DialogResult::Retry, unblock}}, true, 1},
      {"retry twice, then cancel", {{DialogResult::Retry, nullptr}, {DialogResult::Cancel, nullptr}}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(source, "new");
    fs::create_directories(target + "/in-the-way");
    ScriptedDialogs dialogs;
    dialogs.answers = c.answers;
    MoveRetryDialog dialog(&dialogs);
    if (c.moved) {
      PatchApplier::MoveFileWithRetry(test::DiskFiles(), source, target, &dialog);
      EXPECT_EQ(ReadFileBytes(target), "new");
      EXPECT_FALSE(fs::exists(source));
    } else {
      try {
        PatchApplier::MoveFileWithRetry(test::DiskFiles(), source, target, &dialog);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Kind(), ErrorKind::OperationFailed);
        EXPECT_EQ(e.Message(), "Failed to move file from " + ShownPath(source) + " to " + ShownPath(target));
        EXPECT_TRUE(e.Cause().Failed()) << "the system's reason goes along: " << e.Describe();
      }
      EXPECT_EQ(ReadFileBytes(source), "new");
    }
    ASSERT_EQ(dialogs.requests.size(), c.boxes);
    const MessageBoxRequest& box = dialogs.requests.front();
    EXPECT_EQ(box.icon, DialogIcon::Warning);
    EXPECT_EQ(box.buttons, DialogButtons::RetryCancel);
    EXPECT_EQ(box.caption, GetWindowTitle());
    EXPECT_EQ(box.text, u"Failed to move the file:\n\n" + Widen(ShownPath(source)) + u"\n\nto:\n\n" + Widen(ShownPath(target)) +
                            u"\n\nIf you have any of these files open, please close them and retry.");
    fs::remove_all(target);
  }
}

TEST_F(PatchApplierTest, ApplyAsksThePromptItWasGivenWhenAMoveFails) {
  const Versions v = SampleVersions();
  Installation installation(v);
  // A folder of the player's where a new file goes keeps the move failing until it is taken away.
  const std::string blocker = installation.NativeInstall() + "/data/extra.pak";
  fs::create_directories(blocker + "/in-the-way");
  WriteFileBytes(blocker + "/in-the-way/notes.txt", "the player's own");
  struct ClearingPrompt final : IMoveRetryPrompt {
    std::string blocker;
    std::vector<std::string> asked;
    bool AskRetryMove(const std::string& source, const std::string& target) override {
      asked.push_back(source + " -> " + target);
      fs::remove_all(blocker);
      return true;
    }
  } prompt;
  prompt.blocker = blocker;
  PatchApplier applier(test::DiskFiles(), nullptr);
  applier.SetMoveRetryPrompt(&prompt);
  installation.Update(&applier);
  EXPECT_EQ(prompt.asked, (std::vector<std::string>{JoinPath(installation.StagingDir(), "data\\extra.pak") + " -> " +
                                                    JoinPath(installation.InstallDir(), "data\\extra.pak")}));
  EXPECT_EQ(TreeDifference(installation.Files(), v.after), "");
}

TEST_F(PatchApplierTest, MoveWithoutAPromptOrDialogsFailsAtOnce) {
  TempDir dir;
  const std::string source = dir.File("staged.bin");
  const std::string target = dir.File("target.bin");
  WriteFileBytes(source, "new");
  fs::create_directories(target + "/in-the-way");
  MoveRetryDialog dialog(nullptr);
  for (IMoveRetryPrompt* prompt : {static_cast<IMoveRetryPrompt*>(nullptr), static_cast<IMoveRetryPrompt*>(&dialog)}) {
    SCOPED_TRACE(prompt == nullptr ? "no prompt" : "no dialog backend");
    EXPECT_EQ(ErrorOf([&] { PatchApplier::MoveFileWithRetry(test::DiskFiles(), source, target, prompt); }),
              "Failed to move file from " + ShownPath(source) + " to " + ShownPath(target));
    EXPECT_EQ(ReadFileBytes(source), "new");
  }
}

TEST_F(PatchApplierTest, MovesAcrossFileSystemsByCopying) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system at /dev/shm";
  TempDir dir;
  const std::string other = "/dev/shm/twk-move-" + std::to_string(::getpid());
  fs::create_directories(other);
  const std::string source = other + "/staged.bin";
  WriteFileBytes(source, Bytes(3 << 19, 8));
  WriteFileBytes(dir.File("target.bin"), "old");
  EXPECT_TRUE(MoveOrCopyFile(test::DiskFiles(), source, dir.File("target.bin")));
  EXPECT_EQ(ReadFileBytes(dir.File("target.bin")), Bytes(3 << 19, 8));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_FALSE(fs::exists(dir.File("target.bin.new")));
  fs::remove_all(other);
}

// Two folders on different file systems, as the system tells them apart: a rename from the first
// into the second fails, and the move copies.
class TwoFileSystems final : public test::ForwardingFileSystem {
 public:
  TwoFileSystems(FileSystem* target, std::string first, std::string second)
      : ForwardingFileSystem(target), first_(std::move(first)), second_(std::move(second)) {}
  bool RenameReplacing(const std::string& a, const std::string& b) override {
    return !Across(a, b) && ForwardingFileSystem::RenameReplacing(a, b);
  }
  bool RenameReplacingUnsynced(const std::string& a, const std::string& b) override {
    return !Across(a, b) && ForwardingFileSystem::RenameReplacingUnsynced(a, b);
  }

 private:
  bool Across(const std::string& a, const std::string& b) const {
    return a.rfind(first_, 0) == 0 && b.rfind(second_, 0) == 0;
  }
  std::string first_;
  std::string second_;
};

// A durable move that had to copy is durable as a rename is: a power cut right after it leaves the
// whole new file at the target, not an empty one in place of the old.
TEST_F(PatchApplierTest, AMoveThatCopiesIsDurableWhenItReturns) {
  TempDir dir;
  fs::create_directories(dir.File("one"));
  fs::create_directories(dir.File("two"));
  const std::string source = dir.File("one") + "/staged.bin";
  const std::string target = dir.File("two") + "/target.bin";
  WriteFileBytes(source, Bytes(70000, 13));
  WriteFileBytes(target, "old");
  TwoFileSystems volumes(&test::DiskFiles(), dir.File("one"), dir.File("two"));
  test::FaultInjectingFileSystem faults(&volumes);
  ASSERT_TRUE(MoveOrCopyFile(faults, source, target));
  faults.LoseUnsyncedChanges();
  const std::string after = ReadFileBytes(target);
  EXPECT_EQ(after.size(), 70000u);
  EXPECT_TRUE(after == Bytes(70000, 13));
}

// The crash loop: stop, cut the power or fail the update at each mutating file-system call in
// turn, run the next update with the plain file system, and require the new version, byte for
// byte, with no journal or working folder left. Over the sample patch and over one whose paths
// change kind.
// Stop: the process is killed (the page cache survives). PowerCut: the machine loses its power
// (what no sync made durable is lost). Fail: the call fails and the update goes on as it can.
enum class Fault { Stop, PowerCut, Fail };
struct CrashCase {
  const char* name;
  Fault fault;
  Versions (*versions)();
  std::string (*publish)(Publisher&);
  std::set<std::string> readOnly;
  size_t stepsPerBatch = PatchApplier::BatchLimits().steps;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class PatchCrashTest : public PatchApplierTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(PatchCrashTest, EveryInterruptionIsFinishedByTheNextRun) {
  const CrashCase& c = GetParam();
  const Versions v = c.versions();
  PatchApplier::BatchLimits batches;
  batches.steps = c.stepsPerBatch;
  // Batches that end by their count alone, however slowly a loaded machine runs the steps.
  batches.time = std::chrono::hours(1);
  Installation installation(v, c.publish, c.readOnly, batches);
  int64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("mutating call " + std::to_string(n));
    installation.Reset();
    bool fired = false;
    if (c.fault != Fault::Fail) {
#ifndef _WIN32
      pid_t child = ::fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        test::FaultInjectingFileSystem faults(&test::DiskFiles());
        if (c.fault == Fault::Stop) {
          faults.StopAt(n);
        } else {
          faults.PowerCutAt(n);
        }
        installation.UseFiles(faults);
        int code = 0;
        try {
          installation.Update();
        } catch (...) {
          code = 1;
        }
        std::_Exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_NE(WEXITSTATUS(status), 1) << "the update failed without a fault";
      fired = WEXITSTATUS(status) == test::FaultInjectingFileSystem::kStopExitCode;
#endif
    } else {
      test::FaultInjectingFileSystem faults(&test::DiskFiles());
      faults.FailAt(n);
      installation.UseFiles(faults);
      try {
        installation.Update();
      } catch (const Exception&) {
      }
      installation.UseFiles(test::DiskFiles());
      fired = faults.Fired();
    }
    if (!fired) break;
    try {
      installation.Rerun();
    } catch (const Exception& e) {
      FAIL() << "the next run failed: " << e.Message();
    }
    ASSERT_EQ(TreeDifference(installation.Files(), v.after), "");
    ASSERT_EQ(installation.RecordedVersion(), Installation::kNew);
    ASSERT_FALSE(installation.LeftoversRemain());
  }
  EXPECT_GT(n, 30);  // the loop went through the whole update, not just its first steps
  std::printf("%s: %lld mutating calls\n", c.name, static_cast<long long>(n - 1));
}

// Windows has no fork, and the child of a death test would replay this loop from its start: the
// Windows build fails the calls instead of stopping the process or cutting its power.
const CrashCase kCrashCases[] = {
#ifndef _WIN32
    CrashCase{"SampleStop", Fault::Stop, SampleVersions, PublishSample, {}},
    CrashCase{"SamplePowerCut", Fault::PowerCut, SampleVersions, PublishSample, {}},
    CrashCase{"KindChangesStop", Fault::Stop, KindChangeVersions, PublishKindChanges, {"ro.dat"}},
    CrashCase{"KindChangesPowerCut", Fault::PowerCut, KindChangeVersions, PublishKindChanges, {"ro.dat"}},
    CrashCase{"BatchesOfThreeStop", Fault::Stop, ManyStepVersions, PublishManySteps, {}, 3},
    CrashCase{"BatchesOfThreePowerCut", Fault::PowerCut, ManyStepVersions, PublishManySteps, {}, 3},
#endif
    CrashCase{"SampleFail", Fault::Fail, SampleVersions, PublishSample, {}},
    CrashCase{"KindChangesFail", Fault::Fail, KindChangeVersions, PublishKindChanges, {"ro.dat"}},
    CrashCase{"BatchesOfThreeFail", Fault::Fail, ManyStepVersions, PublishManySteps, {}, 3},
};
INSTANTIATE_TEST_SUITE_P(
    Faults, PatchCrashTest, ::testing::ValuesIn(kCrashCases),
    [](const ::testing::TestParamInfo<CrashCase>& param) { return std::string(param.param.name); });

// A patch of many entries of mixed sizes, the large ones first in each list: with several workers
// the small ones after them are done long before them.
Versions ManyVersions() {
  Versions v;
  v.before = {{"d/", ""}};
  v.after = {{"d/", ""}, {"n/", ""}};
  for (unsigned i = 0; i < 24; ++i) {
    const size_t size = i % 8 == 0 ? size_t{1} << 20 : 1500 + 400 * i;
    const std::string old = Bytes(size, 100 + i);
    std::string changed = old;
    changed.replace(size / 2, 300, Bytes(300, 200 + i));
    v.before["d/f" + std::to_string(i)] = old;
    v.after["d/f" + std::to_string(i)] = changed;
  }
  for (unsigned i = 0; i < 16; ++i) v.after["n/g" + std::to_string(i)] = Bytes(i % 8 == 0 ? 1 << 19 : 700 + 90 * i, 300 + i);
  return v;
}

std::string PublishMany(Publisher& p) {
  for (unsigned i = 0; i < 24; ++i) p.Diff("d\\f" + std::to_string(i), "patch_" + std::to_string(i % 3) + ".dat");
  for (unsigned i = 0; i < 16; ++i) p.New("n\\g" + std::to_string(i), "patch_" + std::to_string(i % 2) + ".dat");
  p.content.newDirectories = {"n"};
  return p.Finish();
}

// What a preparation showed: its progress reports, the log records of the patch engine's units,
// and its failure (empty message and kind General for none).
struct Observed {
  std::vector<std::string> names;
  std::vector<int32_t> values;
  std::vector<std::string> records;
  std::string error;
  ErrorKind kind = ErrorKind::General;
  Tree files;
};

// Runs the update of installation with workers; options edits the applier and the view first.
Observed UpdateWith(Installation& installation, size_t workers,
                    const std::function<void(PatchApplier&, RecordingStatusView&)>& options = {}) {
  TempDir logDir;
  test::ScopedEnvironment temporary(test::kTemporaryFolderVariable, logDir.Path());
  installation.Reset();
  PatchApplier applier(test::DiskFiles(), nullptr);
  applier.SetPreparationWorkers(workers);
  RecordingStatusView view;
  if (options) options(applier, view);
  Observed seen;
  OpenLog(test::DiskFiles(), test::SystemClock(), "CorvaneUpdater.log");
  try {
    installation.Update(&applier, &view);
  } catch (const Exception& e) {
    seen.error = e.Message();
    seen.kind = e.Kind();
  }
  CloseLog();
  seen.names = view.names;
  seen.values = view.values;
  seen.files = installation.Files();
  std::istringstream lines(ReadFileBytes(test::PrivateTemporaryFolder(logDir.Path()) + "/CorvaneUpdater.log"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The time (the first two words) differs from run to run.
    const size_t unit = line.find(' ', line.find(' ') + 1);
    for (const char* name : {" PatchApplier(", " PatchArchive(test::DiskFiles(), ", " VcdiffDecoder("}) {
      if (line.compare(unit, std::string(name).size(), name) == 0) seen.records.push_back(line.substr(unit + 1));
    }
  }
  return seen;
}

class PatchApplierPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeLocalization(test::ProgramResources()); }
};

TEST_F(PatchApplierPoolTest, ProgressAndRecordsAreThoseOfTheSerialRun) {
  const Versions v = ManyVersions();
  Installation installation(v, PublishMany);
  const Observed serial = UpdateWith(installation, 1);
  ASSERT_EQ(serial.error, "");
  EXPECT_EQ(TreeDifference(serial.files, v.after), "");
  ASSERT_EQ(serial.values.size(), 41u);  // 40 files and the new folder
  const Observed pooled = UpdateWith(installation, 4);
  ASSERT_EQ(pooled.error, "");
  EXPECT_EQ(TreeDifference(pooled.files, v.after), "");
  EXPECT_EQ(pooled.names, serial.names);
  EXPECT_EQ(pooled.values, serial.values);
  EXPECT_EQ(pooled.records, serial.records);
}

TEST_F(PatchApplierPoolTest, TheEarliestEntrysErrorIsReported) {
  // d\f0 (1 MiB) fails only once it is rebuilt (it is not what the manifest states); d\f5 (small)
  // fails at once (its installed file is missing); n\g3 fails after both. The serial run reports
  // d\f0, and so must the pool, whichever worker fails first.
  const Versions v = ManyVersions();
  Installation installation(v, [&](Publisher& p) {
    p.content.manifest.hasManifest = true;
    p.content.manifest.files["d\\f0"] = FileIdentity{1, Sha256Of(std::string("x"))};
    p.content.manifest.files["n\\g3"] = FileIdentity{1, Sha256Of(std::string("x"))};
    return PublishMany(p);
  });
  const auto breakF5 = [&](PatchApplier&, RecordingStatusView&) { fs::remove(installation.NativeInstall() + "/d/f5"); };
  const Observed serial = UpdateWith(installation, 1, breakF5);
  ASSERT_EQ(serial.kind, ErrorKind::ReleaseNotVerified) << serial.error;
  EXPECT_NE(serial.error.find(ShownPath("d\\f0")), std::string::npos) << serial.error;
  const Observed pooled = UpdateWith(installation, 4, breakF5);
  EXPECT_EQ(pooled.kind, serial.kind);
  EXPECT_EQ(pooled.error, serial.error);
  EXPECT_EQ(pooled.values, serial.values);
  EXPECT_EQ(pooled.records, serial.records);
  Tree before = v.before;
  before.erase("d/f5");
  EXPECT_EQ(TreeDifference(pooled.files, before), "");
}

TEST_F(PatchApplierPoolTest, TheStatedSizesRunOutAtTheFileTheyWouldOneAfterTheOther) {
  // The manifest states the last new file 1,000 bytes short: one after the other, that file
  // crosses the bound. Alongside, whichever file spends last is refused, often a large one that
  // started first.
  const Versions v = ManyVersions();
  int64_t staged = 0;
  for (const auto& [path, bytes] : v.after) staged += static_cast<int64_t>(bytes.size());
  Installation installation(v, [&](Publisher& p) {
    p.content.manifest.hasManifest = true;
    for (const auto& [path, bytes] : v.after) {
      if (path.back() == '/') continue;
      std::string described = path;
      std::replace(described.begin(), described.end(), '/', '\\');
      p.content.manifest.files[described] = FileIdentity{static_cast<int64_t>(bytes.size()), Sha256Of(bytes)};
    }
    p.content.manifest.files["n\\g15"].size -= 1000;
    return PublishMany(p);
  });
  const Observed serial = UpdateWith(installation, 1);
  ASSERT_EQ(serial.error,
            "Output exceeds the sizes the release states of its files of " + std::to_string(staged - 1000) + " bytes.");
  ASSERT_EQ(serial.values.size(), 40u);
  const Observed pooled = UpdateWith(installation, 4);
  EXPECT_EQ(pooled.kind, serial.kind);
  EXPECT_EQ(pooled.error, serial.error);
  EXPECT_EQ(pooled.values, serial.values);
  EXPECT_EQ(pooled.records, serial.records);
  EXPECT_LE(BytesBelow(NativeOf(installation.StagingDir())), staged - 1000);
}

TEST_F(PatchApplierPoolTest, ACancelInTheMiddleStopsEveryWorker) {
  // The cancel comes with the tenth report, while the workers are busy with later files; the
  // preparation must end with Aborted, report nothing more, and leave the installation alone.
  const Versions v = ManyVersions();
  Installation installation(v, PublishMany);
  CancelToken stop;
  CancelAtReport view(&stop, 10);
  installation.Reset();
  PatchApplier applier(test::DiskFiles(), nullptr);
  applier.SetPreparationWorkers(4);
  applier.SetCancelToken(&stop);
  try {
    installation.Update(&applier, &view);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::Aborted) << e.Message();
    EXPECT_EQ(e.Message(), "");
  }
  EXPECT_EQ(view.calls, 10);
  EXPECT_EQ(TreeDifference(installation.Files(), v.before), "");
  EXPECT_EQ(installation.RecordedVersion(), Installation::kOld);
}

TEST(PreparationWorkerBoundTest, OnePerUsableProcessorUpToTheMemoryBound) {
  const std::pair<size_t, size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {15, 4}};
  for (const auto& [processors, workers] : cases) {
    EXPECT_EQ(PatchApplier::PreparationWorkerBound(processors), workers) << processors;
  }
}

}  // namespace
}  // namespace twk
