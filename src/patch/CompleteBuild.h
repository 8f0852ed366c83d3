#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "download/HttpDownloader.h"
#include "patch/PatchInfoFile.h"

namespace twk {

class CancelToken;
class FileSystem;
class HttpTransport;

// The complete build of one version (a "build_<V>" folder), from which single files are taken
// whole to repair an installation. Its description is fetched on first use (kept when the server
// says the copy in the folder is current). A file whose place in its archive the description
// states is fetched alone (a Range request, or a read at that offset from a folder); otherwise, or
// when that fails, its archive is fetched once, whole, and must be the size and SHA-256 the
// description states. What a stopped run left in the folder is used again: a whole archive that
// still matches, the bytes of an archive or an entry that did not finish. A file taken is checked
// against the build's manifest before it is handed over. One
// thread.
class CompleteBuild {
 public:
  // Called with the path of the fetched description; returns the bytes to parse (the ones it
  // checked), and throws when the description may not be used (an unverified release). Without a
  // check the file is read as it is.
  using DescriptionCheck = std::function<std::string(const std::string& path)>;

  // address: the build's folder; folder: a folder of the installation's working folder that
  // receives the description and the archives (created when missing). version: the version the
  // build must state it brings; with requireStatements (releases are verified) a description that
  // states none is refused too. Every file is written through files and web addresses are fetched
  // through transport (null: they fail); neither is owned, both must outlive the object.
  CompleteBuild(FileSystem& files, HttpTransport* transport, std::string address, std::string folder,
                const CancelToken* cancel, DescriptionCheck check = {}, std::string version = std::string(),
                bool requireStatements = false);

  // Hears the pauses before a download of the build is tried again (HttpDownloader).
  void SetRetryListener(HttpDownloader::RetryListener listener) { retryListener_ = std::move(listener); }

  // Reads the description from path (already fetched and checked) instead of fetching it.
  void UseDescription(const std::string& path) { descriptionPath_ = path; }

  // The build's manifest (fetching the description first). Throws as TakeFile does.
  const PatchManifest& Manifest();

  // Writes the build's file at path (as descriptions write it) into target, synced and checked
  // against the build's manifest. Throws Exception kind BuildNotFound when the build, its archive
  // or the file in it cannot be had or is not what the build's description states, and kind
  // Aborted on cancel.
  void TakeFile(const std::string& path, const std::string& target);

  const std::string& Address() const { return address_; }
  const std::string& Folder() const { return folder_; }

 private:
  void Load();
  void Fetch(const std::string& name, const FileIdentity* expected);
  bool TakeEntry(const std::string& path, const std::string& archive, const std::string& target,
                 const FileIdentity& expected);

  FileSystem& files_;
  HttpTransport* transport_;
  std::string address_;
  std::string folder_;
  const CancelToken* cancel_;
  DescriptionCheck check_;
  HttpDownloader::RetryListener retryListener_;
  std::string version_;
  bool requireStatements_ = false;
  std::string descriptionPath_;
  bool loaded_ = false;
  std::string unavailable_;  // why the description could not be had: asked again, it fails alike
  PatchInfoFile description_;
  std::map<std::string, std::string> archiveOf_;  // path to the archive that holds it
  std::set<std::string> fetched_;
};

}  // namespace twk
