/*
 * Moves the installation record between its members and an XML file. Read and ReadFile settle
 * folder_ and filePath_, then Load fetches the text and Parse fills the members from it. Write
 * goes the other way, through ToXml to the same filePath_, so a path must have been set before it
 * can succeed. Failures to read are thrown as Exception, while a failure to write is logged and
 * returned as false.
 */
#include "data/InstallationData.h"

#include <tinyxml2.h>

#include <locale>
#include <sstream>

#include "base/Exception.h"
#include "base/Log.h"
#include "data/XmlFile.h"
#include "io/Document.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

const char* const kUnit = ".\\InstallationData";

// Text of root's child name, or null when the child is missing or holds no text.
const char* ChildText(const tinyxml2::XMLElement* root, const char* name) {
  const tinyxml2::XMLElement* child = root->FirstChildElement(name);
  return child != nullptr ? child->GetText() : nullptr;
}

void AddChild(tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* root, const char* name, const std::string& text) {
  tinyxml2::XMLElement* child = doc->NewElement(name);
  // An element without text reads back through ChildText as null, so the two versions that Parse
  // requires must not be empty when written.
  if (!text.empty()) child->SetText(text.c_str());
  root->InsertEndChild(child);
}

// The read guard: every failure after the file parsed is reported as this one message.
struct ReadFailure {};

}  // namespace

void InstallationData::SetFolder(const std::string& folder) {
  folder_ = folder;
  filePath_ = JoinPath(folder, kFileName);
}

void InstallationData::Read(FileSystem& files, const std::string& folder) {
  SetFolder(folder);
  Load(files);
}

// Keeps the path as given, whatever the file is called, so a later Write goes back to this same
// file.
void InstallationData::ReadFile(FileSystem& files, const std::string& filePath) {
  folder_ = DirectoryOf(filePath);
  filePath_ = filePath;
  Load(files);
}

void InstallationData::Load(FileSystem& files) {
  std::string contents;
  const DocumentRead read = ReadDocument(files, filePath_, DocumentKind::InstallationRecord, &contents);
  if (read.status == DocumentRead::Status::TooLarge) TWK_LOG(Error, kUnit) << read.refusal;
  if (!read.Ok()) throw DocumentFailure("Failed to load InstallationData file.", read);
  Parse(contents);
}

void InstallationData::Parse(const std::string& contents) {
  XmlReadDocument doc;
  if (!doc.ParseText(contents)) {
    throw Exception("Failed to load InstallationData file. " + ShownPath(filePath_) + ": not well-formed XML (" +
                    DescribeXmlError(doc) + ")");
  }
  try {
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (root == nullptr) throw ReadFailure();
    const char* current = ChildText(root, "CurrentVersion");
    if (current == nullptr) throw ReadFailure();
    currentVersion = current;
    const char* patcher = ChildText(root, "PatcherVersion");
    if (patcher == nullptr) throw ReadFailure();
    patcherVersion = patcher;
    const char* eula = ChildText(root, "EulaVersion");
    eulaVersion = eula != nullptr ? eula : "0";
    const char* pbEula = ChildText(root, "PbEulaVersion");
    pbEulaVersion = pbEula != nullptr ? pbEula : "0";

    const char* newest = ChildText(root, "NewestAcceptedVersion");
    // Optional: a record without it reads as an empty string, which ToXml in turn leaves out.
    newestAcceptedVersion = newest != nullptr ? newest : "";
    // Cleared even when the record has no list, so that no paths stay from an earlier read.
    filesToRepair.clear();
    if (const tinyxml2::XMLElement* list = root->FirstChildElement("FilesToRepair")) {
      for (const tinyxml2::XMLElement* e = list->FirstChildElement("file"); e; e = e->NextSiblingElement("file")) {
        const char* path = e->Attribute("Path");
        if (path != nullptr && *path != '\0') filesToRepair.push_back(path);
      }
    }

    if (const char* hashes = ChildText(root, "InstalledHashes")) {
      // Pieces between commas, empty ones dropped, taken two at a time; an odd last one is ignored.
      std::string text = hashes;
      std::string pendingName;
      bool haveName = false;
      size_t start = 0;
      // "a.dat,11,,b.dat,22," pairs a.dat with 11 and b.dat with 22: the empty piece in the middle
      // leaves haveName alone and so does not shift the pairs. After the final comma start equals
      // the size, which gives one more empty piece; start then passes the size and the loop ends.
      while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        // The text was read with its blanks collapsed, so a blank at the edge of a piece is no
        // part of it: kept, it would be lost the next time the piece starts or ends the text,
        // and a record would not read back as it was written.
        size_t first = start;
        size_t last = end;
        while (first < last && text[first] == ' ') ++first;
        while (last > first && text[last - 1] == ' ') --last;
        if (last > first) {
          std::string piece = text.substr(first, last - first);
          if (haveName) {
            // A name that occurs twice keeps the later digest.
            installedHashes[pendingName] = std::move(piece);
            haveName = false;
          } else {
            pendingName = std::move(piece);
            haveName = true;
          }
        }
        start = end + 1;
      }
    }
  } catch (const ReadFailure&) {
    throw Exception("Failed to read InstallationData file. " + ShownPath(filePath_) + ": a required value is missing");
  } catch (const std::exception&) {
    // Standard-library failures, such as running out of memory, are turned into Exception, which
    // does not derive from std::exception and is the type this class reports with.
    throw Exception("Failed to read InstallationData file. " + ShownPath(filePath_));
  }
}

std::string InstallationData::ToXml() const {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\""));
  tinyxml2::XMLElement* root = doc.NewElement("InstallationData");
  doc.InsertEndChild(root);
  AddChild(&doc, root, "CurrentVersion", currentVersion);
  AddChild(&doc, root, "PatcherVersion", patcherVersion);
  AddChild(&doc, root, "EulaVersion", eulaVersion);
  AddChild(&doc, root, "PbEulaVersion", pbEulaVersion);
  std::string hashes;
  // Each pair ends in a comma ("a.dat,11,b.dat,22,"), and Parse drops the empty piece after the
  // last one. Nothing is escaped, so neither a name nor a digest may contain a comma.
  for (const auto& [name, digest] : installedHashes) hashes += name + "," + digest + ",";
  AddChild(&doc, root, "InstalledHashes", hashes);
  // Additions that readers of the plain record skip: written only when they say something.
  if (!newestAcceptedVersion.empty()) AddChild(&doc, root, "NewestAcceptedVersion", newestAcceptedVersion);
  if (!filesToRepair.empty()) {
    tinyxml2::XMLElement* list = doc.NewElement("FilesToRepair");
    root->InsertEndChild(list);
    for (const std::string& path : filesToRepair) {
      tinyxml2::XMLElement* entry = doc.NewElement("file");
      entry->SetAttribute("Path", path.c_str());
      list->InsertEndChild(entry);
    }
  }
  return PrintXml(doc);
}

bool InstallationData::Write(FileSystem& files) const {
  if (!filePath_.empty() && WriteFileAtomically(files, filePath_, ToXml())) return true;
  // Taken before logging, since the sink may make system calls of its own, and put back afterwards
  // so that the caller can still ask why the write failed.
  const SystemError why = LastSystemError();
  TWK_LOG(Error, kUnit) << "Failed to write installation record: " << ShownPath(filePath_) << " ("
                        << DescribeSystemError(why) << ")";
  RestoreSystemError(why);
  return false;
}

void InstallationData::SetPatcherVersion(float number) {
  std::ostringstream out;
  // The classic locale keeps the decimal sign a point whatever the global locale is. The stream's
  // default of six significant digits applies: 1.25 gives "1.25", 2 gives "2" and 1234567 gives
  // "1.23457e+06".
  out.imbue(std::locale::classic());
  out << number;
  patcherVersion = out.str();
}

}  // namespace twk
