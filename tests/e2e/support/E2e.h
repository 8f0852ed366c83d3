#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/ChildProcess.h"

namespace twk::test {

// The fixtures that the real programs, run as child processes (fakes/ChildProcess.h), work on.

// A tree of files: relative path ("/" separators) to contents.
using Tree = std::map<std::string, std::string>;

void WriteTree(const std::string& folder, const Tree& tree);
// Every regular file below folder, relative paths with "/", skipping the names in ignore (relative
// paths of files or top-level folders).
Tree ReadTree(const std::string& folder, const std::vector<std::string>& ignore = {});

// Success when both trees hold the same paths with the same bytes; otherwise names the paths
// that differ (not their bytes).
::testing::AssertionResult SameTree(const Tree& actual, const Tree& expected);

// Deterministic bytes for fixture files.
std::string PseudoRandomBytes(size_t size, unsigned seed);

// A registered installation and a folder of published versions beside a copy of the updater.
class UpdaterFixture {
 public:
  explicit UpdaterFixture(const std::string& root);

  const std::string& Root() const { return root_; }
  std::string InstallBase() const { return root_ + "/Games/Tarnwick"; }
  std::string InstallDir() const { return InstallBase() + "/MP"; }
  std::string PublishDir() const { return root_ + "/published"; }
  std::string RegistryDir() const { return root_ + "/registry"; }
  std::string TempFolder() const { return root_ + "/tmp"; }
  // Empties the temporary folder, which is also the runtime folder that holds the single-instance
  // lock: it stays private (0700), or the lock would move to a folder every test shares.
  void ResetTempFolder() const;
  // The updater's log while TMPDIR is TempFolder().
  std::string LogFile() const;
  std::string UpdaterCopy() const { return PublishDir() + "/twk-updater"; }

  // Installs tree with a record at version (and the given patcher version), registers it in
  // HKEY_CURRENT_USER with the language English, and adds the stand-in game program, which
  // appends its arguments to game.log in the installation.
  void Install(const Tree& tree, const std::string& version, const std::string& patcherVersion = "3");
  // Writes the record only.
  void WriteRecord(const std::string& version, const std::string& patcherVersion = "3");
  std::string RecordVersion() const;

  // twk-mkpatch patch and build into PublishDir() (the version file names version).
  void PublishPatch(const Tree& oldTree, const Tree& newTree, const std::string& version);
  void PublishBuild(const Tree& newTree, const std::string& version);
  // Copies program into PublishDir() under the name twk-updater (the updater reads its patches
  // from its own folder).
  void PlaceUpdater(const std::string& program = "");

  // Runs the updater copy with the console window and the per-test registry and temporary folder.
  RunResult RunUpdater(const std::vector<std::string>& arguments, RunOptions options = {}) const;
  RunResult RunProgramHere(const std::string& program, const std::vector<std::string>& arguments,
                           RunOptions options = {}) const;
  std::vector<std::string> Environment() const;

  // The lines the stand-in game wrote, one per start.
  std::vector<std::string> GameStarts() const;
  // The game tree as the installation holds it, without the updater's own files.
  Tree InstalledGame() const;
  // The stand-in game's file, part of every tree.
  static Tree WithGame(Tree tree);

 private:
  std::string root_;
};

// Two small versions of a game: changed, added and removed files, a subfolder added and one
// removed.
Tree OldGameTree();
Tree NewGameTree();

}  // namespace twk::test
