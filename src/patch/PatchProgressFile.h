#pragma once

#include <cstdint>
#include <string>

namespace twk {

class FileSystem;

// The patch journal ("PPF.xml" in the installation folder): where the patch's files are, the
// address it came from, the version it leads to, and the last step begun (action, file). Written
// before every step of the application, so that an interrupted run can be finished by the next.
// "_PPF.xml" is an older journal, read only when "PPF.xml" is missing or unreadable. One thread.
//
// The last step begun is the step's number (action), its path (file) and, as an extra attribute
// "kind" that older readers ignore, what the step does ("deleteFile", "deleteDirectory",
// "newDirectory"), so that a path that changes kind in one patch still names one step.
//
// Saving replaces "PPF.xml" atomically (a temporary file beside it, made durable, renamed over), so
// a crash leaves the previous journal or the new one; a leftover temporary file is never read.
// Every file is read and written through the file system given at construction, which is not
// owned and must outlive the object.
class PatchProgressFile {
 public:
  explicit PatchProgressFile(FileSystem& files);
  virtual ~PatchProgressFile();
  PatchProgressFile(const PatchProgressFile&) = delete;
  PatchProgressFile& operator=(const PatchProgressFile&) = delete;

  // Sets the folder; the journal is JoinPath(folder, "PPF.xml"), the backup JoinPath(folder, "_PPF.xml").
  void SetFolder(const std::string& folder);
  const std::string& GetFolder() const { return folder_; }
  const std::string& GetJournalPath() const { return journalPath_; }
  const std::string& GetBackupPath() const { return backupPath_; }

  // Writes the journal. False when it could not be written; the previous journal is then intact.
  [[nodiscard]] bool Save();

  // Reads a journal into the fields. Throws "Failed to load PatchProgressFile file." (kind General)
  // when the file cannot be read or parsed, an element, its text or an attribute is missing, or
  // action is not a number. Nothing is changed on failure.
  void Load(const std::string& path);

  // After an interruption: loads "PPF.xml", else "_PPF.xml" (renamed to "PPF.xml"), deleting each
  // unreadable one it tried and a backup made redundant. True when a journal was loaded, false when
  // neither file exists. Throws "Unrecoverable interrupted batch, reinstall necessary." (kind
  // UnrecoverableBatch) when files existed but none could be read. A journal whose paths fail
  // CheckPathsConfined counts as unreadable.
  bool Recover();

  // Throws Exception "Unsafe path in PatchProgressFile file: " + the path when file is not empty and
  // not a confined relative path, or when the patch or staging directory does not lie inside the
  // journal's folder (when a folder is set).
  void CheckPathsConfined() const;

  // Deletes "PPF.xml", "_PPF.xml" and a temporary file left by a crash during Save; true when
  // neither journal exists afterwards.
  bool Remove();

  const std::string& GetPatchPath() const { return patchPath_; }
  const std::string& GetPatchedFilesPath() const { return patchedFilesPath_; }
  const std::string& GetPatchUri() const { return patchUri_; }
  const std::string& GetVersion() const { return version_; }
  int32_t GetAction() const { return action_; }
  const std::string& GetFile() const { return file_; }
  // Empty in a journal that does not say.
  const std::string& GetStepKind() const { return stepKind_; }
  bool IsResuming() const { return resuming_; }

  void SetPatchPath(const std::string& value) { patchPath_ = value; }
  void SetPatchedFilesPath(const std::string& value) { patchedFilesPath_ = value; }
  void SetPatchUri(const std::string& value) { patchUri_ = value; }
  void SetVersion(const std::string& value) { version_ = value; }
  void SetAction(int32_t value) { action_ = value; }
  void SetFile(const std::string& value) { file_ = value; }
  void SetStepKind(const std::string& value) { stepKind_ = value; }
  void SetResuming(bool value) { resuming_ = value; }

 private:
  FileSystem& files_;
  std::string folder_;
  std::string journalPath_;
  std::string backupPath_;
  bool resuming_ = false;
  std::string patchPath_;
  std::string patchedFilesPath_;
  std::string patchUri_;
  std::string version_;
  int32_t action_ = -1;
  std::string file_;
  std::string stepKind_;
};

}  // namespace twk
