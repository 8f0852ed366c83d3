#include "patch/PatchInfoFile.h"

#include <tinyxml2.h>

#include <cctype>
#include <cstdlib>

#include "data/RegistryManager.h"
#include "data/XmlFile.h"
#include "io/Exception.h"
#include "io/Path.h"
#include "io/WholeFile.h"

namespace twk {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

constexpr const char* kRootName = "HaldenRavuPatch";

struct ListName {
  const char* group;
  const char* entry;
};

// In the order of PatchInfoFile::List.
constexpr ListName kLists[] = {
    {"FileChanges", "diff"},          {"FileChanges", "new"},           {"FileChanges", "delete"},
    {"DirectoryChanges", "delete"},   {"DirectoryChanges", "new"},      {"RegistryChanges", "delete"},
    {"RegistryChanges", "new"},       {"RegistryGroupChanges", "delete"}, {"RegistryGroupChanges", "new"},
};

// A signed decimal number after optional leading white space, read up to the first character that
// is not part of it; -1 when the text does not begin with one.
int64_t ParseSpaceRequirement(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
  long long value = std::strtoll(p, nullptr, 10);
  return static_cast<int64_t>(value);
}

std::string AttributeOf(const XMLElement* element, const char* name) {
  const char* value = element->Attribute(name);
  return value ? value : "";
}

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

PatchInfoFile::PatchInfoFile() : document_(std::make_unique<XMLDocument>()) {}

PatchInfoFile::~PatchInfoFile() = default;

void PatchInfoFile::Load(const std::string& path) {
  // Cursors point into the document being replaced: they are dropped with it, and the values read
  // from it go back to their defaults.
  for (XMLElement*& cursor : cursors_) cursor = nullptr;
  root_ = nullptr;
  hive_ = RegistryHive::LocalMachine;
  registryPath_.clear();
  spaceRequirement_ = -1;
  manifest_ = PatchManifest();
  document_ = std::make_unique<XMLDocument>();

  std::string text;
  if (!ReadWholeFile(path, &text) || document_->Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    document_->Clear();
    throw Exception("Failed to load patch info file.");
  }
  root_ = document_->FirstChildElement();
  if (!root_) return;
  if (const XMLElement* hive = root_->FirstChildElement("RegistryHive"); hive && hive->GetText()) {
    try {
      hive_ = RegistryManager::HiveFromName(hive->GetText());
    } catch (const Exception&) {
      root_ = nullptr;
      document_->Clear();
      throw;
    }
  }
  if (const XMLElement* key = root_->FirstChildElement("RegistryPath"); key && key->GetText()) {
    registryPath_ = key->GetText();
  }
  if (const XMLElement* space = root_->FirstChildElement("SpaceRequirement"); space && space->GetText()) {
    spaceRequirement_ = ParseSpaceRequirement(space->GetText());
  }
  try {
    manifest_ = ReadPatchManifest(*root_, true);
  } catch (const Exception&) {
    root_ = nullptr;
    document_->Clear();
    throw;
  }
}

void PatchInfoFile::Rewind() {
  for (int i = 0; i < kListCount; ++i) {
    XMLElement* group = root_ ? root_->FirstChildElement(kLists[i].group) : nullptr;
    cursors_[i] = group ? group->FirstChildElement(kLists[i].entry) : nullptr;
  }
}

bool PatchInfoFile::Next(List list, std::string* path, std::string* archive) {
  XMLElement* entry = cursors_[list];
  if (!entry) return false;
  *path = AttributeOf(entry, "Path");
  if (archive) *archive = AttributeOf(entry, "File");
  cursors_[list] = entry->NextSiblingElement(kLists[list].entry);
  return true;
}

bool PatchInfoFile::NextDiffFile(std::string* path, std::string* archive) { return Next(kDiff, path, archive); }
bool PatchInfoFile::NextNewFile(std::string* path, std::string* archive) { return Next(kNewFile, path, archive); }
bool PatchInfoFile::NextDeletedFile(std::string* path) { return Next(kDeletedFile, path, nullptr); }
bool PatchInfoFile::NextDeletedDirectory(std::string* path) { return Next(kDeletedDir, path, nullptr); }
bool PatchInfoFile::NextNewDirectory(std::string* path) { return Next(kNewDir, path, nullptr); }
bool PatchInfoFile::NextDeletedRegistryEntry(std::string* path) { return Next(kDeletedReg, path, nullptr); }
bool PatchInfoFile::NextNewRegistryEntry(std::string* path) { return Next(kNewReg, path, nullptr); }
bool PatchInfoFile::NextDeletedRegistryGroup(std::string* path) { return Next(kDeletedGroup, path, nullptr); }
bool PatchInfoFile::NextNewRegistryGroup(std::string* path) { return Next(kNewGroup, path, nullptr); }

int PatchInfoFile::CountChanges() const {
  int count = 0;
  for (const char* groupName : {"FileChanges", "DirectoryChanges"}) {
    const XMLElement* group = root_ ? root_->FirstChildElement(groupName) : nullptr;
    for (const XMLElement* e = group ? group->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) ++count;
  }
  return count;
}

void PatchInfoFile::CheckPathsConfined() const {
  for (int i = kDiff; i <= kNewDir; ++i) {
    const XMLElement* group = root_ ? root_->FirstChildElement(kLists[i].group) : nullptr;
    for (const XMLElement* e = group ? group->FirstChildElement(kLists[i].entry) : nullptr; e;
         e = e->NextSiblingElement(kLists[i].entry)) {
      std::string path = AttributeOf(e, "Path");
      if (!IsConfinedEntryPath(path)) throw Exception("Unsafe path in patch info file: " + path);
      if (i == kDiff || i == kNewFile) {
        std::string archive = AttributeOf(e, "File");
        if (!IsConfinedEntryPath(archive)) throw Exception("Unsafe path in patch info file: " + archive);
      }
    }
  }
}

bool WritePatchDescription(const std::string& path, const PatchInfoContent& content) {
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
  if (content.spaceRequirement >= 0) AppendTextElement(doc, root, "SpaceRequirement", std::to_string(content.spaceRequirement));
  AddPatchManifest(doc, root, content.manifest);
  return WriteFileAtomically(path, PrintXml(doc));
}

bool WritePatchInfo(const std::string& path, RegistryHive hive, const std::string& registryPath,
                    const std::vector<std::string>& files, const std::vector<std::string>& directories,
                    const std::vector<std::string>& registryEntries, const std::vector<std::string>& registryGroups) {
  PatchInfoContent content;
  for (const std::string& file : files) content.newFiles.push_back({file, ""});
  content.newDirectories = directories;
  content.newRegistryEntries = registryEntries;
  content.newRegistryGroups = registryGroups;
  content.hive = hive;
  content.registryPath = registryPath;
  return WritePatchDescription(path, content);
}

}  // namespace twk
