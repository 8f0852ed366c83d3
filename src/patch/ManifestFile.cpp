/*
 * Carries a version's file list in and out of a one-entry archive, and works out the list a patch
 * leads to from an older one. Reading extracts the text, checks its digest, then parses it line by
 * line; deriving edits a copy of the base and checks the same stated digest. A mismatch throws in
 * the reader but gives nothing in the derivation. Writing and reading both use a fixed file name
 * in scratch, so concurrent calls need separate folders.
 */
#include "patch/ManifestFile.h"

#include <sstream>

#include "base/Exception.h"
#include "io/ByteBudget.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "patch/PatchArchive.h"
#include "patch/PatchArchiveWriter.h"
#include "patch/PatchInfoFile.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

// A line holds 64 hex digits, a size of at most 18 digits, two blanks, a path of at most a few
// hundred bytes and the line break.
constexpr int64_t kMaxLineBytes = 64 + 1 + 18 + 1 + 1024 + 1;

[[noreturn]] void Bad(const std::string& what) { throw Exception("The manifest of the patch is refused: " + what); }

}  // namespace

void WriteManifestArchive(FileSystem& disk, const std::string& archivePath, const ManifestFiles& files,
                          const std::string& scratch) {
  const std::string text = JoinPath(scratch, kManifestEntryName);
  if (!WriteFileAtomically(disk, text, ManifestText(files))) throw Exception("Cannot write " + ShownPath(text));
  PatchArchiveWriter writer(disk, archivePath);
  writer.AddFile(kManifestEntryName, text);
  writer.Close();
  disk.RemoveFile(text);
}

ManifestFiles ReadManifestArchive(FileSystem& disk, const std::string& archivePath, const PatchManifest& stated,
                                  const std::string& scratch, const CancelToken* cancel) {
  if (!stated.treeDigest) Bad("the description states no digest of it");
  const std::string textPath = JoinPath(scratch, kManifestEntryName);
  // Removes the text on every way out, including the throws below.
  struct Remove {
    FileSystem& disk;
    const std::string& path;
    ~Remove() { disk.RemoveFile(path); }
  } remove{disk, textPath};
  // A line may take 1109 bytes, so a stated count of 3 files allows 3327 bytes of text.
  ByteBudget budget(stated.treeFiles * kMaxLineBytes, "the manifest's stated number of files");
  try {
    PatchArchive(disk, archivePath).ExtractFile(textPath, kManifestEntryName, cancel, &budget);
  } catch (const Exception& error) {
    // A cancel passes through unchanged, so it is not reported as a bad manifest.
    if (error.Kind() == ErrorKind::Aborted) throw;
    Bad(archivePath + " cannot be read: " + error.Message());
  }
  std::string text;
  if (!ReadWholeFile(disk, textPath, &text)) Bad("cannot read " + textPath);
  if (Sha256Of(text) != *stated.treeDigest) Bad("its digest is not the one the description states");
  ManifestFiles files;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string hex, path;
    int64_t size = -1;
    in >> hex >> size;
    // Takes the rest of the line, so a path with blanks in it stays whole.
    std::getline(in >> std::ws, path);
    const std::optional<Sha256Digest> digest = ParseSha256Hex(hex);
    if (!digest || size < 0 || !IsConfinedEntryPath(path)) Bad("a malformed line: " + line.substr(0, 200));
    files[path] = {size, *digest};
  }
  // A path listed twice fills one map entry and so lowers this count.
  if (static_cast<int64_t>(files.size()) != stated.treeFiles) Bad("it lists another number of files than stated");
  return files;
}

std::optional<ManifestFiles> DeriveManifest(const ManifestFiles& base, const PatchInfoFile& description) {
  const PatchManifest& manifest = description.Manifest();
  if (!manifest.treeDigest) return std::nullopt;
  ManifestFiles files = base;
  for (const std::string& path : description.DeletedFiles()) files.erase(path);
  for (const std::string& folder : description.DeletedDirectories()) {
    // The closing backslash keeps deleting "data" from also removing "database\a.bin".
    const std::string prefix = FoldedEntryPath(folder) + "\\";
    for (auto it = files.begin(); it != files.end();) {
      it = FoldedEntryPath(it->first).rfind(prefix, 0) == 0 ? files.erase(it) : std::next(it);
    }
  }
  // Comes after the deletions, so a target inside a deleted folder stays listed.
  for (const auto& [path, identity] : manifest.targets) files[path] = identity;
  if (ManifestDigest(files) != *manifest.treeDigest) return std::nullopt;
  return files;
}

}  // namespace twk
