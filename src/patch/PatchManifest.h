#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/Sha256.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace twk {

// The size and SHA-256 of one file's bytes.
struct FileIdentity {
  int64_t size = 0;
  Sha256Digest sha256{};
  bool operator==(const FileIdentity&) const = default;
};

// What a patch or build description says about the bytes, beyond what to change: the version the
// patch was made from, every file of the tree it brings an installation to (the manifest), the
// file each delta applies to, and every archive. All of it lives in elements and attributes that
// readers of the plain description skip:
//
//   <diff Path=".." File=".." SourceSize="123" SourceSha256="64 hex digits"
//         Size="456" Sha256="64 hex digits"/>                     (in FileChanges; Size and Sha256
//                                                                  also on new: what the file becomes)
//   <Version>600200</Version>   the version the patch or build brings
//   <Kind>patch</Kind>          "patch" (a patch_581582_<V> folder) or "build" (build_<V>)
//   <BaseVersion>600100</BaseVersion>
//   <Archives><archive File="patch_1.dat" Size=".." Sha256=".."/></Archives>
//   <Manifest><file Path="bin\game.dll" Size=".." Sha256=".."/></Manifest>     (the older form)
//   <ManifestDigest Files="2" Bytes="1234">64 hex digits</ManifestDigest>
//
// A complete build's new entries also state where each entry lies in its archive (Offset and Length
// of the whole entry: name length byte, name, size and LZMA data), so that a repair fetches only the
// entries it needs.
//
// A patch states the full tree it leads to only by its digest (ManifestDigest: see ManifestFile.h;
// the tree itself lies beside it in manifest.dat). A complete build lists every file as a new
// entry with its Size and Sha256: that is its manifest, which must have the stated digest.
//
// Each part may be missing (a description from an older publisher has none of them). Version and
// Kind bind a signed description to the folder it is published in: a reader that fetched
// patch_581582_V refuses one that does not state V and "patch" (see StatedRelease).
struct PatchManifest {
  static constexpr const char* kPatchKind = "patch";
  static constexpr const char* kBuildKind = "build";

  std::string version;      // empty when not stated
  std::string kind;         // kPatchKind, kBuildKind, or empty when not stated
  std::string baseVersion;  // empty when not stated
  bool hasManifest = false;  // a Manifest element was there (an empty tree has one without files)
  // Keyed by path exactly as the description writes it ("\" separators), in byte order.
  std::map<std::string, FileIdentity> files;
  std::map<std::string, FileIdentity> deltaSources;  // keyed by the diff entry's Path
  std::map<std::string, FileIdentity> archives;      // keyed by the archive's file name
  // What each diff and new entry's file becomes, keyed by the entry's Path.
  std::map<std::string, FileIdentity> targets;
  // Where each new entry lies in its archive, keyed by the entry's Path.
  struct EntryRange {
    int64_t offset = 0;
    int64_t length = 0;
    bool operator==(const EntryRange&) const = default;
  };
  std::map<std::string, EntryRange> entryRanges;
  // The digest of the full tree (ManifestDigest), its number of files and their bytes.
  std::optional<Sha256Digest> treeDigest;
  int64_t treeFiles = 0;
  int64_t treeBytes = 0;

  // The identity of path in the tree the description leads to: from the manifest, else from the
  // entry that rebuilds or adds it.
  const FileIdentity* FindFile(const std::string& path) const;
  const FileIdentity* FindDeltaSource(const std::string& path) const;
  const FileIdentity* FindArchive(const std::string& name) const;
  bool operator==(const PatchManifest&) const = default;
};

// The canonical text of a tree: one line a file, in byte order of the paths,
// "<SHA-256 in hex> <size> <path>"; and its SHA-256, which descriptions state (ManifestDigest).
std::string ManifestText(const std::map<std::string, FileIdentity>& files);
Sha256Digest ManifestDigest(const std::map<std::string, FileIdentity>& files);

// Why a description fetched as the release of kind (kPatchKind or kBuildKind) and version may not
// be used: it states another version or kind, or, when required (releases are verified), states
// none. Empty when it may be used.
std::string StatedReleaseProblem(const PatchManifest& manifest, const std::string& version, const char* kind,
                                 bool required);

// Reads the additions from a description's root element. Every path must be confined to its folder
// when confined is set (Exception "Unsafe path in patch info file: " + the path); a size that is
// not a plain decimal number, a digest that is not 64 hexadecimal digits, a path given twice, a
// delta source with only one of its two attributes, or a manifest entry without its attributes
// fails with Exception "Bad manifest entry in patch info file: " + what and where.
PatchManifest ReadPatchManifest(const tinyxml2::XMLElement& root, bool confined);

// Adds the manifest's parts to a description being written: SourceSize and SourceSha256 on the
// diff entries of the root's FileChanges that have a delta source, then BaseVersion (when not
// empty), Archives (when any) and Manifest (when hasManifest) at the end of root.
void AddPatchManifest(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root, const PatchManifest& manifest);

}  // namespace twk
