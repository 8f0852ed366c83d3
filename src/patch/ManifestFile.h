#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "patch/PatchManifest.h"

namespace twk {

class CancelToken;
class FileSystem;
class PatchInfoFile;

// The full manifest of a version (every file of its tree with its size and SHA-256) lives once, in
// a file of its own beside a patch's description: "manifest.dat", a patch archive with the one
// entry "manifest.txt", the tree's canonical text (ManifestText). A description states the SHA-256 of the text (ManifestDigest), so that the file needs no
// signature of its own, and so that a reader who knows the tree of the version a patch starts
// from can tell the new tree without fetching it: the old tree, less the patch's deletions, with
// the files the patch rebuilds or adds, must have the stated digest.
inline constexpr const char* kManifestArchiveName = "manifest.dat";
inline constexpr const char* kManifestEntryName = "manifest.txt";

using ManifestFiles = std::map<std::string, FileIdentity>;

// Writes manifest.dat for files at archivePath, through disk; scratch is a folder for the
// uncompressed text. Throws Exception when it cannot be written.
void WriteManifestArchive(FileSystem& disk, const std::string& archivePath, const ManifestFiles& files,
                          const std::string& scratch);

// Reads manifest.dat at archivePath through disk (its text extracted into scratch, then removed) and returns
// the files, which must make the digest and count the description states. Throws Exception
// naming what is wrong otherwise; memory and the extracted text stay within what that many files
// can need.
ManifestFiles ReadManifestArchive(FileSystem& disk, const std::string& archivePath, const PatchManifest& stated,
                                  const std::string& scratch, const CancelToken* cancel);

// The tree a patch leads to, from the tree of the version it starts from: base less the files the
// patch deletes (also below the folders it deletes), with the files it rebuilds or adds. Nothing
// when the result does not have the digest the description states (or it states none).
std::optional<ManifestFiles> DeriveManifest(const ManifestFiles& base, const PatchInfoFile& description);

}  // namespace twk
