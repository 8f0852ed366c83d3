/*
 * Publishes a series of game versions by running twk-mkpatch on trees written to disk, and sets up
 * or inspects installations of them. The functions share no memory, only files: publishing fills a
 * folder that PatchBytesBetween measures and CopyPublished can copy from. InstallRelease has to
 * come before SetRecordedVersion and UninstallRecordLists, which read the XML records it leaves.
 */
#include "e2e/support/ReleaseHistory.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "fakes/TempDir.h"
#include "patch/PatchInfoFile.h"

namespace fs = std::filesystem;

namespace twk::test {
namespace {

void Mkpatch(std::vector<std::string> arguments, const std::string& out, const MinisignKeys* keys) {
  arguments.insert(arguments.end(), {"--out", out, "--force", "--jobs", "2"});
  if (keys != nullptr) arguments.insert(arguments.end(), {"--sign", keys->secretKeyFile});
  const RunResult r = RunProgram(TWK_MKPATCH_PATH, arguments);
  if (r.exitCode != 0) throw std::runtime_error("twk-mkpatch " + arguments[0] + " failed: " + r.error + r.output);
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

void PublishReleases(const std::string& folder, const std::vector<Release>& releases, const MinisignKeys* keys) {
  TempDir trees;
  for (size_t i = 0; i < releases.size(); ++i) {
    // The version names the tree's folder, which stays until the function returns because the next
    // release's patch reads it as --old. Neighbouring releases therefore need different versions.
    const std::string tree = trees.File(releases[i].version);
    WriteTree(tree, UpdaterFixture::WithGame(releases[i].tree));
    // The patch comes before the build, while version.txt still names the previous release.
    if (i > 0) {
      Mkpatch({"patch", "--old", trees.File(releases[i - 1].version), "--new", tree, "--version", releases[i].version},
              folder, keys);
    }
    Mkpatch({"build", "--new", tree, "--version", releases[i].version}, folder, keys);
  }
}

int64_t PatchBytesBetween(const std::string& folder, const std::vector<Release>& releases, const std::string& from,
                          const std::string& to) {
  int64_t bytes = 0;
  bool after = false;
  for (const Release& release : releases) {
    // Testing the flag before it is set leaves out from, and breaking at the end of the pass still
    // counts to. With releases 1, 2 and 3, going from 1 to 3 sums the folders of 2 and 3; equal
    // ends give 0.
    if (after) {
      for (const auto& entry : fs::recursive_directory_iterator(folder + "/patch_581582_" + release.version)) {
        if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
      }
    }
    if (release.version == from) after = true;
    if (release.version == to) break;
  }
  return bytes;
}

void CopyPublished(const std::string& from, const std::string& path, const std::string& to,
                   const std::string& asPath) {
  const fs::path target = to + "/" + asPath;
  // fs::copy without an overwrite option fails on an existing file and would merge into an
  // existing folder, so the target goes first.
  fs::remove_all(target);
  fs::create_directories(target.parent_path());
  fs::copy(from + "/" + path, target, fs::copy_options::recursive);
}

void InstallRelease(UpdaterFixture& fixture, const Release& release, const Tree& playerFiles) {
  fixture.Install(release.tree, release.version);
  WriteTree(fixture.InstallDir(), playerFiles);
  std::vector<std::string> files;
  std::set<std::string> directories;
  for (const auto& [path, bytes] : UpdaterFixture::WithGame(release.tree)) {
    files.push_back(UninstallPath(fixture, path));
    // Data/Sound/a.pak adds Data/Sound, then Data; the walk ends because a relative path runs out
    // of parents. The set drops repeated folders.
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
      directories.insert(UninstallPath(fixture, folder.generic_string()));
    }
  }
  files.push_back(UninstallPath(fixture, "Uninstall.xml"));
  if (!WritePatchInfo(test::DiskFiles(), fixture.InstallDir() + "/Uninstall.xml", RegistryHive::LocalMachine, "SOFTWARE\\Quillmark\\Tarnwick",
                      files, std::vector<std::string>(directories.begin(), directories.end()), {}, {})) {
    throw std::runtime_error("cannot write the uninstall record");
  }
}

void SetRecordedVersion(const UpdaterFixture& fixture, const std::string& version) {
  const std::string path = fixture.InstallDir() + "/InstallationData.xml";
  std::string xml = ReadFileBytes(path);
  const size_t begin = xml.find("<CurrentVersion>");
  const size_t end = xml.find("</CurrentVersion>");
  if (begin == std::string::npos || end == std::string::npos) throw std::runtime_error("the record has no version");
  // 16 is the length of the opening tag: with begin at 40 and a six-character version, end is 62
  // and 62 - 40 - 16 = 6 characters are replaced.
  xml.replace(begin + 16, end - begin - 16, version);
  WriteFileBytes(path, xml);
}

std::string UninstallPath(const UpdaterFixture& fixture, const std::string& relative) {
  return Backslashed(fixture.InstallDir() + "/" + relative);
}

bool UninstallRecordLists(const UpdaterFixture& fixture, const std::string& relative) {
  PatchInfoFile record;
  record.Load(test::DiskFiles(), fixture.InstallDir() + "/Uninstall.xml", PatchInfoPaths::Unchecked);
  // The record holds full paths with backslashes, so relative is converted the same way before the
  // exact, case-sensitive comparison.
  const std::string wanted = UninstallPath(fixture, relative);
  for (const PatchInfoFileEntry& entry : record.NewFiles()) {
    if (entry.path == wanted) return true;
  }
  return false;
}

}  // namespace twk::test
