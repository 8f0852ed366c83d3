/*
 * Translates between the XML patch description and PatchInfoContent. Loading checks the text,
 * parses it, collects the entries of each group into lists and hands the same root to
 * ReadPatchManifest for versions, sizes and digests. The result is built in a local value and
 * stored at the very end, so a load that throws leaves the object empty. Writing goes the other
 * way: the groups are built first, then the single elements, and AddPatchManifest completes the
 * tree before it is printed and saved. WritePatchInfo is a thin form of the same writer that lists
 * everything as new.
 */
#include "patch/PatchInfoFile.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include "base/Exception.h"
#include "data/RegistryManager.h"
#include "data/XmlFile.h"
#include "io/Document.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

constexpr const char* kRootName = "HaldenRavuPatch";
constexpr const char* kLoadFailure = "Failed to load patch info file.";

// A signed decimal number after optional leading white space, read up to the first character that
// is not part of it; -1 when the text does not begin with one.
int64_t ParseSpaceRequirement(const char* text) {
  // The cast matters: isspace and isdigit are undefined for negative char values, which bytes
  // above 127 can be.
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  // Checked ahead of strtoll, which returns 0 for text without a number and would make it look
  // like a requirement of zero. " 42 MB" gives 42, while "-" and "MB" give -1.
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
  // A number out of range is clamped by strtoll to the nearest limit of long long.
  long long value = std::strtoll(p, nullptr, 10);
  return static_cast<int64_t>(value);
}

// Attribute returns null for a missing attribute, and a std::string must not be built from null.
std::string AttributeOf(const XMLElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

// NewElement leaves the element owned by doc but outside the tree; InsertEndChild puts it in
// place, keeping the order of the list.
void AddEntries(XMLDocument& doc, XMLElement* group, const char* entryName, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    XMLElement* entry = doc.NewElement(entryName);
    entry->SetAttribute("Path", path.c_str());
    group->InsertEndChild(entry);
  }
}

void AddFileEntries(XMLDocument& doc, XMLElement* group, const char* entryName,
                    const std::vector<PatchInfoFileEntry>& entries) {
  for (const PatchInfoFileEntry& e : entries) {
    XMLElement* entry = doc.NewElement(entryName);
    entry->SetAttribute("Path", e.path.c_str());
    // The record form names no archives.
    if (!e.archive.empty()) entry->SetAttribute("File", e.archive.c_str());
    group->InsertEndChild(entry);
  }
}

XMLElement* AddGroup(XMLDocument& doc, XMLElement* root, const char* name) {
  XMLElement* group = doc.NewElement(name);
  root->InsertEndChild(group);
  return group;
}

}  // namespace

PatchInfoFile::PatchInfoFile() = default;
PatchInfoFile::~PatchInfoFile() = default;

void PatchInfoFile::Load(FileSystem& files, const std::string& path, PatchInfoPaths paths, DocumentKind kind) {
  // Cleared before reading, so that a file that cannot be read does not leave the previous content
  // behind. LoadText clears again because it can be called on its own.
  content_ = PatchInfoContent();
  changeCount_ = 0;
  std::string text;
  const DocumentRead read = ReadDocument(files, path, kind, &text);
  if (!read.Ok()) throw DocumentFailure(kLoadFailure, read);
  LoadText(text, paths, path, kind);
}

void PatchInfoFile::LoadText(const std::string& text, PatchInfoPaths paths, const std::string& name,
                             DocumentKind kind) {
  content_ = PatchInfoContent();
  changeCount_ = 0;
  // An empty string means no objection; the text is judged before the parser sees it.
  if (std::string refusal = DocumentRefusal(text, kind, ShownPath(name)); !refusal.empty()) {
    throw Exception(std::string(kLoadFailure) + " " + refusal);
  }
  XmlReadDocument document;
  if (!document.ParseText(text)) {
    throw Exception(std::string(kLoadFailure) + " " + ShownPath(name) + ": not well-formed XML (" +
                    DescribeXmlError(document) + ")");
  }
  const XMLElement* root = document.FirstChildElement();
  // Well-formed XML without an element is no error: the content stays at its defaults and the
  // change count at 0.
  if (!root) return;

  PatchInfoContent content;
  if (const XMLElement* hive = root->FirstChildElement("RegistryHive"); hive && hive->GetText()) {
    content.hive = RegistryManager::HiveFromName(hive->GetText());
  }
  if (const XMLElement* key = root->FirstChildElement("RegistryPath"); key && key->GetText()) {
    content.registryPath = key->GetText();
  }
  if (const XMLElement* space = root->FirstChildElement("SpaceRequirement"); space && space->GetText()) {
    content.spaceRequirement = ParseSpaceRequirement(space->GetText());
  }

  // Does nothing in the Unchecked form, so absolute paths of an uninstall record pass through as
  // they are.
  const auto check = [paths](const std::string& value) {
    if (paths == PatchInfoPaths::Confined && !IsConfinedEntryPath(value)) {
      throw Exception("Unsafe path in patch info file: " + value);
    }
  };
  // Calls take for each matching child of the first such group, in document order; a missing group
  // means no calls.
  const auto entries = [root](const char* group, const char* entry, auto&& take) {
    const XMLElement* first = root->FirstChildElement(group);
    for (const XMLElement* e = first ? first->FirstChildElement(entry) : nullptr; e; e = e->NextSiblingElement(entry)) {
      take(*e);
    }
  };
  const auto fileList = [&](const char* entry, std::vector<PatchInfoFileEntry>* list) {
    entries("FileChanges", entry, [&](const XMLElement& e) {
      PatchInfoFileEntry item{AttributeOf(&e, "Path"), AttributeOf(&e, "File")};
      check(item.path);
      check(item.archive);
      list->push_back(std::move(item));
    });
  };
  const auto pathList = [&](const char* group, const char* entry, std::vector<std::string>* list) {
    entries(group, entry, [&](const XMLElement& e) {
      std::string item = AttributeOf(&e, "Path");
      check(item);
      list->push_back(std::move(item));
    });
  };
  // Each list keeps document order, but the order between diff, new and delete entries is lost.
  // The sequence of these calls also decides which unsafe path is reported when there are several.
  fileList("diff", &content.diffFiles);
  fileList("new", &content.newFiles);
  pathList("FileChanges", "delete", &content.deletedFiles);
  pathList("DirectoryChanges", "delete", &content.deletedDirectories);
  pathList("DirectoryChanges", "new", &content.newDirectories);
  pathList("RegistryChanges", "delete", &content.deletedRegistryEntries);
  pathList("RegistryChanges", "new", &content.newRegistryEntries);
  pathList("RegistryGroupChanges", "delete", &content.deletedRegistryGroups);
  pathList("RegistryGroupChanges", "new", &content.newRegistryGroups);
  // Has to come after the lists: ReadPatchManifest reads the FileChanges paths again without
  // checking them, relying on the checks made above.
  content.manifest = ReadPatchManifest(*root, paths == PatchInfoPaths::Confined);

  // Counts elements of any name, so the total can exceed the lists. Two diff, one new and one
  // unknown element in FileChanges plus one delete in DirectoryChanges make 5; registry changes
  // are not counted.
  int count = 0;
  for (const char* groupName : {"FileChanges", "DirectoryChanges"}) {
    const XMLElement* group = root->FirstChildElement(groupName);
    for (const XMLElement* e = group ? group->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) ++count;
  }
  // Nothing below can fail on the document's content, so both members change together.
  content_ = std::move(content);
  changeCount_ = count;
}

std::vector<std::string> PatchInfoFile::ArchiveNames() const {
  // The set both removes duplicates and sorts. Entries loaded without a File attribute add one
  // empty name.
  std::set<std::string> names;
  for (const PatchInfoFileEntry& entry : content_.diffFiles) names.insert(entry.archive);
  for (const PatchInfoFileEntry& entry : content_.newFiles) names.insert(entry.archive);
  return {names.begin(), names.end()};
}

bool WritePatchDescription(FileSystem& disk, const std::string& path, const PatchInfoContent& content) {
  const std::string hiveName = RegistryManager::HiveName(content.hive);
  XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\""));
  XMLElement* root = doc.NewElement(kRootName);
  doc.InsertEndChild(root);
  XMLElement* files = AddGroup(doc, root, "FileChanges");
  AddFileEntries(doc, files, "diff", content.diffFiles);
  AddFileEntries(doc, files, "new", content.newFiles);
  AddEntries(doc, files, "delete", content.deletedFiles);
  XMLElement* directories = AddGroup(doc, root, "DirectoryChanges");
  AddEntries(doc, directories, "delete", content.deletedDirectories);
  AddEntries(doc, directories, "new", content.newDirectories);
  XMLElement* registry = AddGroup(doc, root, "RegistryChanges");
  AddEntries(doc, registry, "delete", content.deletedRegistryEntries);
  AddEntries(doc, registry, "new", content.newRegistryEntries);
  XMLElement* groups = AddGroup(doc, root, "RegistryGroupChanges");
  AddEntries(doc, groups, "delete", content.deletedRegistryGroups);
  AddEntries(doc, groups, "new", content.newRegistryGroups);
  AppendTextElement(doc, root, "RegistryHive", hiveName);
  AppendTextElement(doc, root, "RegistryPath", content.registryPath);
  // Zero is a stated requirement and is written; a negative value means unknown and is left out,
  // which loads again as -1.
  if (content.spaceRequirement >= 0) AppendTextElement(doc, root, "SpaceRequirement", std::to_string(content.spaceRequirement));
  // Must follow the file entries, because it looks up the diff and new elements already in the
  // tree and adds attributes to them.
  AddPatchManifest(doc, root, content.manifest);
  return WriteFileAtomically(disk, path, PrintXml(doc));
}

bool WritePatchInfo(FileSystem& disk, const std::string& path, RegistryHive hive, const std::string& registryPath,
                    const std::vector<std::string>& files, const std::vector<std::string>& directories,
                    const std::vector<std::string>& registryEntries, const std::vector<std::string>& registryGroups) {
  PatchInfoContent content;
  // The empty archive name makes AddFileEntries omit the File attribute. Such a record has to be
  // loaded as Unchecked, since the Confined form refuses an empty File.
  for (const std::string& file : files) content.newFiles.push_back({file, ""});
  content.newDirectories = directories;
  content.newRegistryEntries = registryEntries;
  content.newRegistryGroups = registryGroups;
  content.hive = hive;
  content.registryPath = registryPath;
  // The space requirement and the manifest keep their defaults, so neither appears in the record.
  return WritePatchDescription(disk, path, content);
}

}  // namespace twk
