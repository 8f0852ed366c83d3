#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/support/E2e.h"
#include "fakes/MinisignPeer.h"

namespace twk::test {

// A series of releases published as a publisher publishes them, and what a test reads back of an
// installation that went through them.

// One published version and its game tree (without the stand-in game, which every tree gets).
struct Release {
  std::string version;
  Tree tree;
};

// Publishes releases into folder in their order: the first as its complete build, each later one
// as a patch made with twk-mkpatch patch from the one before (whose version the publisher reads
// from folder's version.txt) followed by its build. Signed with keys when given.
void PublishReleases(const std::string& folder, const std::vector<Release>& releases,
                     const MinisignKeys* keys = nullptr);

// The bytes of every file in the patch folders published in folder for the versions after from,
// up to and including to: what a player at from needs at the least to reach to by patches.
int64_t PatchBytesBetween(const std::string& folder, const std::vector<Release>& releases, const std::string& from,
                          const std::string& to);

// Copies one published file or folder (a path relative to from) to a path relative to to,
// replacing what is there.
void CopyPublished(const std::string& from, const std::string& path, const std::string& to,
                   const std::string& asPath);

// Installs release (with the stand-in game) and the player's own files at release's version, with
// the uninstall record an installer of that release leaves: every file and folder of the release.
void InstallRelease(UpdaterFixture& fixture, const Release& release, const Tree& playerFiles);

// Sets the record's current version and leaves everything else in it as the updater wrote it.
void SetRecordedVersion(const UpdaterFixture& fixture, const std::string& version);

// The path the uninstall record writes for a file of the installation ("/" separators in
// relative).
std::string UninstallPath(const UpdaterFixture& fixture, const std::string& relative);

// Whether the installation's uninstall record lists the file at relative.
bool UninstallRecordLists(const UpdaterFixture& fixture, const std::string& relative);

}  // namespace twk::test
