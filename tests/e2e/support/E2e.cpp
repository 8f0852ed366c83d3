/*
 * Gives end-to-end tests a self-contained world under one root folder: an installation, a publish
 * folder, a file-backed registry and a temporary folder. Game folders are handled as in-memory
 * trees from path to bytes, so a test writes one out, runs the real programs as child processes
 * and compares what is left on disk. A typical run calls Install, PublishPatch or PublishBuild,
 * and PlaceUpdater before RunUpdater, which starts the copy that PlaceUpdater made. Failing setup
 * tools throw, while the updater's own result goes back to the test to judge.
 */
#include "e2e/support/E2e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "fakes/ScopedEnvironment.h"
#include "fakes/TempDir.h"

namespace fs = std::filesystem;

namespace twk::test {

// A key ending in a slash stands for a folder and its bytes are ignored, which is how a tree
// carries an empty folder. Files already on disk that the tree does not name stay as they are.
void WriteTree(const std::string& folder, const Tree& tree) {
  fs::create_directories(folder);
  for (const auto& [path, bytes] : tree) {
    if (!path.empty() && path.back() == '/') {
      fs::create_directories(folder + "/" + path);
    } else {
      WriteFileBytes(folder + "/" + path, bytes);
    }
  }
}

// Paths in ignore are relative to the folder and must match whole, so "game.log" does not hide
// "data/game.log". A missing folder reads as an empty tree.
Tree ReadTree(const std::string& folder, const std::vector<std::string>& ignore) {
  Tree tree;
  if (!fs::exists(folder)) return tree;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), folder).generic_string();
    if (std::find(ignore.begin(), ignore.end(), relative) != ignore.end()) {
      // Must come before the loop's increment, which would otherwise descend into the ignored
      // folder and report its contents.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      // A folder with content shows only through its files; one that is empty gets a key of its
      // own, so a leftover folder counts as a difference.
      if (fs::is_empty(it->path())) tree[relative + "/"] = "";
    } else {
      tree[relative] = ReadFileBytes(it->path().string());
    }
  }
  return tree;
}

::testing::AssertionResult SameTree(const Tree& actual, const Tree& expected) {
  std::string differences;
  for (const auto& [path, bytes] : expected) {
    auto it = actual.find(path);
    if (it == actual.end()) {
      differences += " missing " + path + ";";
    } else if (it->second != bytes) {
      differences += " different " + path + ";";
    }
  }
  for (const auto& [path, bytes] : actual) {
    if (expected.count(path) == 0) differences += " unexpected " + path + ";";
  }
  if (differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "trees differ:" << differences;
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every
// platform, and a shorter size gives a prefix of a longer one.
std::string PseudoRandomBytes(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

UpdaterFixture::UpdaterFixture(const std::string& root) : root_(root) {
  fs::create_directories(PublishDir());
  fs::create_directories(RegistryDir());
  ResetTempFolder();
}

void UpdaterFixture::ResetTempFolder() const {
  fs::remove_all(TempFolder());
  fs::create_directories(TempFolder());
  // Replacing the mode drops any group and other bits the umask let through; the folder also
  // serves as XDG_RUNTIME_DIR, which must be private to its owner.
  fs::permissions(TempFolder(), fs::perms::owner_all, fs::perm_options::replace);
}

// Adds a shell script in place of the game, overwriting any entry of that name. A start without
// arguments still appends an empty line, so it is counted too.
Tree UpdaterFixture::WithGame(Tree tree) {
  // One line per start, each argument in brackets.
  tree["TwkMPGame.exe"] =
      "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$(dirname \"$0\")/game.log\"\n"
      "echo >> \"$(dirname \"$0\")/game.log\"\n"
      // Which process started the game, when a test marks them.
      "if [ -n \"$TWK_TEST_STARTER\" ]; then echo \"$TWK_TEST_STARTER\" >> \"$(dirname \"$0\")/starter.log\"; fi\n";
  return tree;
}

void UpdaterFixture::Install(const Tree& tree, const std::string& version, const std::string& patcherVersion) {
  WriteTree(InstallDir(), WithGame(tree));
  fs::permissions(InstallDir() + "/TwkMPGame.exe", fs::perms::owner_all);
  WriteRecord(version, patcherVersion);
  const std::string key = "SOFTWARE\\Quillmark\\Tarnwick";
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Install Dir", InstallBase()}, {"Language", "English"}}) {
    // Runs in the fixture's environment, so the value lands in its own registry folder.
    const RunResult r = RunProgramHere(TWK_TOOL_PATH, {"reg", "set", "HKEY_CURRENT_USER", key, name, value});
    if (r.exitCode != 0) throw std::runtime_error("twk-tool reg set failed: " + r.error);
  }
}

void UpdaterFixture::WriteRecord(const std::string& version, const std::string& patcherVersion) {
  WriteFileBytes(InstallDir() + "/InstallationData.xml",
                 "<?xml version=\"1.0\"?>\n<InstallationData>\n    <CurrentVersion>" + version +
                     "</CurrentVersion>\n    <PatcherVersion>" + patcherVersion +
                     "</PatcherVersion>\n    <EulaVersion>0</EulaVersion>\n    <PbEulaVersion>0</PbEulaVersion>\n"
                     "    <InstalledHashes></InstalledHashes>\n</InstallationData>\n");
}

std::string UpdaterFixture::RecordVersion() const {
  const std::string xml = ReadFileBytes(InstallDir() + "/InstallationData.xml");
  const size_t begin = xml.find("<CurrentVersion>");
  const size_t end = xml.find("</CurrentVersion>");
  if (begin == std::string::npos || end == std::string::npos) return "<none>";
  // 16 is the length of the opening tag. With the tag at 50 and the version 590000, the closing
  // tag is at 72, and substr(66, 6) yields the version.
  return xml.substr(begin + 16, end - begin - 16);
}

// The patch is made from scratch copies, not from the installation, so a test may install
// something other than oldTree. Both sides get the same game script, which therefore does not
// differ between them.
void UpdaterFixture::PublishPatch(const Tree& oldTree, const Tree& newTree, const std::string& version) {
  TempDir trees;
  WriteTree(trees.File("old"), WithGame(oldTree));
  WriteTree(trees.File("new"), WithGame(newTree));
  const RunResult r = RunProgram(TWK_MKPATCH_PATH, {"patch", "--old", trees.File("old"), "--new", trees.File("new"),
                                                    "--version", version, "--out", PublishDir(), "--force"});
  if (r.exitCode != 0) throw std::runtime_error("twk-mkpatch patch failed: " + r.error + r.output);
}

void UpdaterFixture::PublishBuild(const Tree& newTree, const std::string& version) {
  TempDir trees;
  WriteTree(trees.File("new"), WithGame(newTree));
  const RunResult r = RunProgram(TWK_MKPATCH_PATH, {"build", "--new", trees.File("new"), "--version", version,
                                                    "--out", PublishDir(), "--force"});
  if (r.exitCode != 0) throw std::runtime_error("twk-mkpatch build failed: " + r.error + r.output);
}

void UpdaterFixture::PlaceUpdater(const std::string& program) {
  fs::copy_file(program.empty() ? std::string(TWK_UPDATER_PATH) : program, UpdaterCopy(),
                fs::copy_options::overwrite_existing);
}

// Empty display variables keep the programs away from the desktop of whoever runs the tests.
std::vector<std::string> UpdaterFixture::Environment() const {
  // The runtime folder holds the single-instance lock: one per fixture, so tests run side by side.
  return {"TWK_REGISTRY_DIR=" + RegistryDir(), std::string(kTemporaryFolderVariable) + "=" + TempFolder(), "XDG_RUNTIME_DIR=" + TempFolder(), "DISPLAY=",
          "WAYLAND_DISPLAY="};
}

RunResult UpdaterFixture::RunProgramHere(const std::string& program, const std::vector<std::string>& arguments,
                                         RunOptions options) const {
  std::vector<std::string> environment = Environment();
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  options.environment = environment;
  return RunProgram(program, arguments, options);
}

RunResult UpdaterFixture::RunUpdater(const std::vector<std::string>& arguments, RunOptions options) const {
  std::vector<std::string> all = {"-ui", "console"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return RunProgramHere(UpdaterCopy(), all, std::move(options));
}

std::string UpdaterFixture::LogFile() const { return PrivateTemporaryFolder(TempFolder()) + "/CorvaneUpdater.log"; }

// Gives one entry per start, in order; without a log the stream fails to open and the result is
// empty.
std::vector<std::string> UpdaterFixture::GameStarts() const {
  std::vector<std::string> lines;
  std::ifstream in(InstallDir() + "/game.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Leaves out the records, logs and game script, so the result can be compared directly with a tree
// such as NewGameTree().
Tree UpdaterFixture::InstalledGame() const {
  Tree tree = ReadTree(InstallDir(), {"InstallationData.xml", "Uninstall.xml", "UpdateHistory.log", "InstalledFiles.idx", "game.log",
                                      "starter.log", "TwkMPGame.exe"});
  return tree;
}

// The map repeats the first 40000 bytes of world.pak, so the two files share content.
Tree OldGameTree() {
  const std::string base = PseudoRandomBytes(300000, 1);
  return {
      {"data/world.pak", base},
      {"data/maps/harbour.map", base.substr(0, 40000)},
      {"data/old/intro.bik", PseudoRandomBytes(20000, 2)},
      {"docs/readme.txt", "version 590000\n"},
      {"same.txt", "unchanged\n"},
  };
}

Tree NewGameTree() {
  std::string world = PseudoRandomBytes(300000, 1);
  // Overwrites 16 bytes at six offsets, 0 to 250000, and keeps the size at 300000.
  for (size_t i = 0; i < world.size(); i += 50000) world.replace(i, 16, "patched-16-bytes");
  return {
      {"data/world.pak", world},
      {"data/maps/harbour.map", PseudoRandomBytes(300000, 1).substr(0, 40000) + "new pier"},
      {"data/maps/fortress.map", PseudoRandomBytes(50000, 3)},
      {"data/effects/sparks.fx", "sparks\n"},
      {"docs/readme.txt", "version 600100\n"},
      {"same.txt", "unchanged\n"},
  };
}

}  // namespace twk::test
