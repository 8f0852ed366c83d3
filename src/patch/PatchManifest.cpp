/*
 * Reads and writes the parts of a patch description that identify content: version, kind, base
 * version, sizes, SHA-256 digests and the place of entries in their archives. ReadPatchManifest
 * gathers them from the parsed tree into maps keyed by path or archive name, and throws on
 * malformed or contradictory values instead of skipping them. AddPatchManifest puts the same
 * values back, partly as attributes on file entries that must already exist, partly as new
 * elements. A build lists no separate tree: its file entries serve as one, once their digest
 * matches the stated one.
 */
#include "patch/PatchManifest.h"

#include <tinyxml2.h>

#include <optional>

#include "base/Exception.h"
#include "data/XmlFile.h"
#include "io/Path.h"

namespace twk {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// At most 18 digits: every such number fits a signed 64-bit size.
std::optional<int64_t> ParseSize(const char* text) {
  // A missing attribute arrives as null and is treated like a malformed one, so callers for whom
  // it is optional must test for that first.
  if (text == nullptr || *text == '\0') return std::nullopt;
  int64_t value = 0;
  int digits = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Signs, spaces and trailing text are refused, not skipped: "12a" and "+5" give nothing.
    // Leading zeros count as digits, so "007" is 7 and uses three of the 18.
    if (*p < '0' || *p > '9' || ++digits > 18) return std::nullopt;
    value = value * 10 + (*p - '0');
  }
  return value;
}

// Marked noreturn because callers use their optionals right after a failed check would have ended
// here.
[[noreturn]] void Bad(const std::string& what) { throw Exception("Bad manifest entry in patch info file: " + what); }

// Reads the size and digest attributes of element; nothing when neither is there.
std::optional<FileIdentity> ReadIdentity(const XMLElement& element, const char* sizeName, const char* hashName,
                                         const std::string& where) {
  const char* size = element.Attribute(sizeName);
  const char* hash = element.Attribute(hashName);
  // Both missing is for the caller to judge; with just one present, the checks below throw, so a
  // size never stands without its digest.
  if (size == nullptr && hash == nullptr) return std::nullopt;
  FileIdentity identity;
  const std::optional<int64_t> parsedSize = ParseSize(size);
  if (!parsedSize) Bad(std::string(sizeName) + " \"" + (size ? size : "") + "\" of " + where);
  const std::optional<Sha256Digest> digest = ParseSha256Hex(hash ? hash : "");
  if (!digest) Bad(std::string(hashName) + " \"" + (hash ? hash : "") + "\" of " + where);
  identity.size = *parsedSize;
  identity.sha256 = *digest;
  return identity;
}

std::string AttributeOf(const XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

void SetIdentity(XMLElement* element, const char* sizeName, const char* hashName, const FileIdentity& identity) {
  element->SetAttribute(sizeName, std::to_string(identity.size).c_str());
  element->SetAttribute(hashName, Sha256Hex(identity.sha256).c_str());
}

// The pointer leads into the map itself and stays valid until that entry is erased or the map is
// destroyed.
const FileIdentity* Find(const std::map<std::string, FileIdentity>& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// One line per file, as digest, size and path separated by single spaces. The map sorts by path,
// so the text does not depend on the order in the document. ManifestDigest hashes exactly these
// bytes: changing a separator or the order would make existing digests fail to match.
std::string ManifestText(const std::map<std::string, FileIdentity>& files) {
  std::string text;
  for (const auto& [path, identity] : files) {
    text += Sha256Hex(identity.sha256) + " " + std::to_string(identity.size) + " " + path + "\n";
  }
  return text;
}

Sha256Digest ManifestDigest(const std::map<std::string, FileIdentity>& files) { return Sha256Of(ManifestText(files)); }

// The full tree answers first; the targets of the file entries fill in for paths it does not have,
// or when there is no tree.
const FileIdentity* PatchManifest::FindFile(const std::string& path) const {
  const FileIdentity* found = Find(files, path);
  return found != nullptr ? found : Find(targets, path);
}
const FileIdentity* PatchManifest::FindDeltaSource(const std::string& path) const { return Find(deltaSources, path); }
const FileIdentity* PatchManifest::FindArchive(const std::string& name) const { return Find(archives, name); }

// Returns an empty string when there is no objection, otherwise the end of a sentence for the
// caller's message.
std::string StatedReleaseProblem(const PatchManifest& manifest, const std::string& version, const char* kind,
                                 bool required) {
  const std::string wanted = std::string(kind) + " " + version;
  // If either of the two is missing, the other is not compared: the result depends on required
  // alone.
  if (manifest.version.empty() || manifest.kind.empty()) {
    if (!required) return std::string();
    return "it does not state the version and kind it brings, so it cannot be bound to the " + wanted +
           " it is published as";
  }
  // Compared as plain text, so "1.2" and "1.2.0" count as different versions.
  if (manifest.version != version || manifest.kind != kind) {
    return "it states the " + manifest.kind + " " + manifest.version + ", but it is published as the " + wanted;
  }
  return std::string();
}

PatchManifest ReadPatchManifest(const XMLElement& root, bool confined) {
  PatchManifest manifest;
  const auto check = [confined](const std::string& path) {
    if (confined && !IsConfinedEntryPath(path)) throw Exception("Unsafe path in patch info file: " + path);
  };
  if (const XMLElement* version = root.FirstChildElement("Version"); version && version->GetText()) {
    manifest.version = version->GetText();
  }
  if (const XMLElement* kind = root.FirstChildElement("Kind"); kind && kind->GetText()) {
    manifest.kind = kind->GetText();
    // An absent Kind stays empty and is accepted; a stated one has to be one of the two known
    // words.
    if (manifest.kind != PatchManifest::kPatchKind && manifest.kind != PatchManifest::kBuildKind) {
      Bad("the kind \"" + manifest.kind + "\"");
    }
  }
  if (const XMLElement* base = root.FirstChildElement("BaseVersion"); base && base->GetText()) {
    manifest.baseVersion = base->GetText();
  }
  if (const XMLElement* changes = root.FirstChildElement("FileChanges")) {
    for (const XMLElement* e = changes->FirstChildElement("diff"); e; e = e->NextSiblingElement("diff")) {
      const std::string path = AttributeOf(*e, "Path");
      std::optional<FileIdentity> source = ReadIdentity(*e, "SourceSize", "SourceSha256", "the delta of " + path);
      // emplace inserts nothing when the key exists, and its second member is then false. Entries
      // without source attributes are skipped, so they do not count as duplicates.
      if (source && !manifest.deltaSources.emplace(path, *source).second) Bad("a second delta of " + path);
    }
    // Both kinds share the targets map, so a path with an identity under diff and again under new
    // is refused too: one path can have one resulting file.
    for (const char* name : {"diff", "new"}) {
      for (const XMLElement* e = changes->FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
        const std::string path = AttributeOf(*e, "Path");
        std::optional<FileIdentity> target = ReadIdentity(*e, "Size", "Sha256", "the file " + path);
        if (target && !manifest.targets.emplace(path, *target).second) Bad("the file " + path + " given twice");
        const char* offset = e->Attribute("Offset");
        const char* length = e->Attribute("Length");
        // An entry may leave out its place in the archive altogether. With only one of the two
        // attributes, ParseSize gets null for the other and the entry is refused. Offset 0 is
        // valid, length 0 is not.
        if (offset == nullptr && length == nullptr) continue;
        const std::optional<int64_t> at = ParseSize(offset);
        const std::optional<int64_t> bytes = ParseSize(length);
        if (!at || !bytes || *bytes == 0) Bad("the place of " + path + " in its archive");
        manifest.entryRanges[path] = {*at, *bytes};
      }
    }
  }
  // The element is optional, but once present it needs the digest and both counts.
  if (const XMLElement* digest = root.FirstChildElement("ManifestDigest")) {
    const std::optional<Sha256Digest> parsed = ParseSha256Hex(digest->GetText() ? digest->GetText() : "");
    const std::optional<int64_t> count = ParseSize(digest->Attribute("Files"));
    const std::optional<int64_t> bytes = ParseSize(digest->Attribute("Bytes"));
    if (!parsed || !count || !bytes) Bad("the manifest digest");
    manifest.treeDigest = parsed;
    manifest.treeFiles = *count;
    manifest.treeBytes = *bytes;
  }
  if (const XMLElement* archives = root.FirstChildElement("Archives")) {
    for (const XMLElement* e = archives->FirstChildElement("archive"); e; e = e->NextSiblingElement("archive")) {
      const std::string name = AttributeOf(*e, "File");
      check(name);
      std::optional<FileIdentity> identity = ReadIdentity(*e, "Size", "Sha256", "the archive " + name);
      // Unlike a file entry, a listed archive must state its identity, since the list has no other
      // content.
      if (!identity) Bad("the archive " + name + " without Size and Sha256");
      if (!manifest.archives.emplace(name, *identity).second) Bad("the archive " + name + " listed twice");
    }
  }
  if (const XMLElement* list = root.FirstChildElement("Manifest")) {
    // Set even for a list without entries, which tells a tree that is empty from one that was not
    // given.
    manifest.hasManifest = true;
    for (const XMLElement* e = list->FirstChildElement("file"); e; e = e->NextSiblingElement("file")) {
      const std::string path = AttributeOf(*e, "Path");
      check(path);
      std::optional<FileIdentity> identity = ReadIdentity(*e, "Size", "Sha256", "the file " + path);
      if (!identity) Bad("the file " + path + " without Size and Sha256");
      if (!manifest.files.emplace(path, *identity).second) Bad("the file " + path + " listed twice");
    }
  } else if (manifest.kind == PatchManifest::kBuildKind && manifest.treeDigest) {
    // A build's entries are its tree.
    if (static_cast<int64_t>(manifest.targets.size()) != manifest.treeFiles ||
        manifest.treeDigest != ManifestDigest(manifest.targets)) {
      // The file count is compared first, so the digest is computed only when the numbers agree.
      Bad("the build's files do not make the tree its digest states");
    }
    // Copied so that FindFile and readers of files see a build just like a patch with its own
    // Manifest element.
    manifest.files = manifest.targets;
    manifest.hasManifest = true;
  }
  return manifest;
}

void AddPatchManifest(XMLDocument& doc, XMLElement* root, const PatchManifest& manifest) {
  if (XMLElement* changes = root->FirstChildElement("FileChanges")) {
    for (XMLElement* e = changes->FirstChildElement("diff"); e; e = e->NextSiblingElement("diff")) {
      // The diff elements drive the lookup: a delta source whose path has no diff element is not
      // written.
      if (const FileIdentity* source = manifest.FindDeltaSource(AttributeOf(*e, "Path"))) {
        SetIdentity(e, "SourceSize", "SourceSha256", *source);
      }
    }
    for (const char* name : {"diff", "new"}) {
      for (XMLElement* e = changes->FirstChildElement(name); e; e = e->NextSiblingElement(name)) {
        const std::string path = AttributeOf(*e, "Path");
        // Looks in targets directly, because FindFile would prefer the full tree and give
        // attributes to entries that stated none.
        if (const FileIdentity* target = Find(manifest.targets, path)) SetIdentity(e, "Size", "Sha256", *target);
        if (const auto range = manifest.entryRanges.find(path); range != manifest.entryRanges.end()) {
          e->SetAttribute("Offset", std::to_string(range->second.offset).c_str());
          e->SetAttribute("Length", std::to_string(range->second.length).c_str());
        }
      }
    }
  }
  // Empty values are left out, and ReadPatchManifest turns the missing elements back into empty
  // strings.
  if (!manifest.version.empty()) AppendTextElement(doc, root, "Version", manifest.version);
  if (!manifest.kind.empty()) AppendTextElement(doc, root, "Kind", manifest.kind);
  if (!manifest.baseVersion.empty()) AppendTextElement(doc, root, "BaseVersion", manifest.baseVersion);
  if (!manifest.archives.empty()) {
    XMLElement* archives = doc.NewElement("Archives");
    root->InsertEndChild(archives);
    for (const auto& [name, identity] : manifest.archives) {
      XMLElement* entry = doc.NewElement("archive");
      entry->SetAttribute("File", name.c_str());
      SetIdentity(entry, "Size", "Sha256", identity);
      archives->InsertEndChild(entry);
    }
  }
  if (manifest.treeDigest) {
    XMLElement* digest = doc.NewElement("ManifestDigest");
    digest->SetAttribute("Files", std::to_string(manifest.treeFiles).c_str());
    digest->SetAttribute("Bytes", std::to_string(manifest.treeBytes).c_str());
    digest->SetText(Sha256Hex(*manifest.treeDigest).c_str());
    root->InsertEndChild(digest);
  }
  // A build's tree is its entries; it is not written twice.
  if (manifest.hasManifest && manifest.kind != PatchManifest::kBuildKind) {
    XMLElement* list = doc.NewElement("Manifest");
    root->InsertEndChild(list);
    // Map order makes the output the same for equal manifests.
    for (const auto& [path, identity] : manifest.files) {
      XMLElement* entry = doc.NewElement("file");
      entry->SetAttribute("Path", path.c_str());
      SetIdentity(entry, "Size", "Sha256", identity);
      list->InsertEndChild(entry);
    }
  }
}

}  // namespace twk
