#include "patch/PatchProgressFile.h"

#include <tinyxml2.h>

#include "base/Exception.h"
#include "base/Log.h"
#include "data/XmlFile.h"
#include "io/Document.h"
#include "io/Path.h"
#include "io/WholeFile.h"
#include "platform/FileSystem.h"
#include "platform/ShownPath.h"

namespace twk {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

constexpr const char* kUnit = ".\\PatchProgressFile";
constexpr const char* kLoadFailure = "Failed to load PatchProgressFile file.";
constexpr const char* kUnrecoverable = "Unrecoverable interrupted batch, reinstall necessary.";

// GetText gives null for an element without text, so an empty element fails just as a missing one
// does.
std::string RequiredText(const XMLElement* root, const char* name) {
  const XMLElement* element = root->FirstChildElement(name);
  const char* text = element ? element->GetText() : nullptr;
  if (!text) throw Exception(kLoadFailure);
  return text;
}

// Brings both sides of the prefix test in LiesInside to one form: "C:/Game//" becomes "C:\Game".
std::string WithBackslashes(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// True when path lies strictly inside folder (and climbs nowhere once inside).
bool LiesInside(const std::string& folder, const std::string& path) {
  // The closing separator keeps siblings out: for the folder "C:\Game", the path "C:\Game2\tmp"
  // does not begin with "C:\Game\". The folder itself fails too, being one character shorter than
  // base.
  const std::string base = WithBackslashes(folder) + '\\';
  const std::string full = WithBackslashes(path);
  // The comparison is case-sensitive. substr runs only after the prefix matched, so its start
  // never lies beyond the end of full.
  return full.compare(0, base.size(), base) == 0 && IsConfinedEntryPath(full.substr(base.size()));
}

}  // namespace

PatchProgressFile::PatchProgressFile(FileSystem& files) : files_(files) {}
PatchProgressFile::~PatchProgressFile() = default;

void PatchProgressFile::SetFolder(const std::string& folder) {
  folder_ = folder;
  journalPath_ = JoinPath(folder, "PPF.xml");
  backupPath_ = JoinPath(folder, "_PPF.xml");
}

bool PatchProgressFile::Save() {
  XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\""));
  XMLElement* root = doc.NewElement("RavuPatchStatus");
  doc.InsertEndChild(root);
  AppendTextElement(doc, root, "PatchPath", patchPath_);
  AppendTextElement(doc, root, "PatchedFilesPath", patchedFilesPath_);
  AppendTextElement(doc, root, "PatchURI", patchUri_);
  XMLElement* status = doc.NewElement("PatchStatus");
  status->SetAttribute("action", std::to_string(action_).c_str());
  status->SetAttribute("file", file_.c_str());
  if (!stepKind_.empty()) status->SetAttribute("kind", stepKind_.c_str());
  root->InsertEndChild(status);
  AppendTextElement(doc, root, "Version", version_);
  return WriteFileAtomically(files_, journalPath_, PrintXml(doc));
}

void PatchProgressFile::Load(const std::string& path) {
  std::string text;
  XmlReadDocument doc;
  const DocumentRead read = ReadDocument(files_, path, DocumentKind::Journal, &text);
  if (!read.Ok()) throw DocumentFailure(kLoadFailure, read);
  if (!doc.ParseText(text)) {
    throw Exception(std::string(kLoadFailure) + " " + ShownPath(path) + ": not well-formed XML (" +
                    DescribeXmlError(doc) + ")");
  }
  const XMLElement* root = doc.FirstChildElement();
  if (!root) throw Exception(kLoadFailure);
  std::string patchPath = RequiredText(root, "PatchPath");
  std::string patchedFilesPath = RequiredText(root, "PatchedFilesPath");
  std::string patchUri = RequiredText(root, "PatchURI");
  std::string version = RequiredText(root, "Version");
  const XMLElement* status = root->FirstChildElement("PatchStatus");
  int action = 0;
  const char* file = status ? status->Attribute("file") : nullptr;
  if (!status || !file || status->QueryIntAttribute("action", &action) != tinyxml2::XML_SUCCESS) {
    throw Exception(kLoadFailure);
  }
  patchPath_ = std::move(patchPath);
  patchedFilesPath_ = std::move(patchedFilesPath);
  patchUri_ = std::move(patchUri);
  version_ = std::move(version);
  action_ = action;
  file_ = file;
  const char* kind = status->Attribute("kind");
  stepKind_ = kind != nullptr ? kind : "";
}

void PatchProgressFile::CheckPathsConfined() const {
  if (!file_.empty() && !IsConfinedRelativePath(file_)) throw Exception("Unsafe path in PatchProgressFile file: " + file_);
  // Without a folder there is nothing to measure the two directories against, so only file is
  // checked.
  if (folder_.empty()) return;
  for (const std::string* path : {&patchPath_, &patchedFilesPath_}) {
    if (!LiesInside(folder_, *path)) throw Exception("Unsafe path in PatchProgressFile file: " + *path);
  }
}

bool PatchProgressFile::Recover() {
  FileSystem& files = files_;
  const bool journalExists = files.PathExists(journalPath_);
  const bool backupExists = files.PathExists(backupPath_);
  // A journal with paths that lead outside the installation is treated like a damaged one.
  auto loadChecked = [this](const std::string& path) {
    PatchProgressFile candidate(files_);
    candidate.SetFolder(folder_);
    candidate.Load(path);
    candidate.CheckPathsConfined();
    patchPath_ = candidate.patchPath_;
    patchedFilesPath_ = candidate.patchedFilesPath_;
    patchUri_ = candidate.patchUri_;
    version_ = candidate.version_;
    action_ = candidate.action_;
    file_ = candidate.file_;
    stepKind_ = candidate.stepKind_;
  };
  if (journalExists) {
    try {
      loadChecked(journalPath_);
      if (backupExists) files.RemoveFile(backupPath_);
      return true;
    } catch (const Exception& error) {
      TWK_LOG(Warning, kUnit) << "The journal " << ShownPath(journalPath_) << " is not used: " << error.Message();
      files.RemoveFile(journalPath_);
      if (!backupExists) throw Exception(kUnrecoverable, ErrorKind::UnrecoverableBatch);
    }
  }
  if (backupExists) {
    try {
      loadChecked(backupPath_);
    } catch (const Exception& error) {
      TWK_LOG(Warning, kUnit) << "The journal " << ShownPath(backupPath_) << " is not used: " << error.Message();
      files.RemoveFile(backupPath_);
      throw Exception(kUnrecoverable, ErrorKind::UnrecoverableBatch);
    }
    // Should the rename fail, the journal is still loaded and the next Save writes "PPF.xml".
    files.RenameReplacing(backupPath_, journalPath_);
    return true;
  }
  return false;
}

bool PatchProgressFile::Remove() {
  FileSystem& files = files_;
  for (const std::string& path : {journalPath_, backupPath_, AtomicWriteTemporaryPath(journalPath_)}) {
    if (files.PathExists(path)) files.RemoveFile(path);
  }
  return !files.PathExists(journalPath_) && !files.PathExists(backupPath_);
}

}  // namespace twk
