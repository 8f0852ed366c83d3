/*
 * Confines the calls on another FileSystem to the tree below one root. A method that takes a path
 * first passes it to Resolve, which compares it with the root, walks its components on disk in
 * search of links and returns the full path for outer_. A refused path gives the method's ordinary
 * failure value (false, nullptr, nullopt or an empty string), and RefusalOf repeats the check to
 * tell why. TemporaryFolder and ProgramPath take no path and go straight to outer_.
 */
#include "platform/win32/Win32BeneathView.h"

#include <windows.h>

#include <optional>

#include "base/Text.h"
#include "platform/win32/Win32ReparsePoints.h"
#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// "C:/data/" becomes "C:\data", while "C:/" becomes "C:\" and keeps its separator, since "C:"
// alone would mean the drive's current folder. "." and ".." parts stay in place for Resolve to
// judge.
std::string Normalized(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  while (path.size() > 1 && path.back() == '\\' && !(path.size() == 3 && path[1] == ':')) path.pop_back();
  return path;
}

// Expects a Normalized path, as it looks only for backslashes. "C:data" counts as absolute too, so
// Resolve compares it with the root instead of appending it.
bool IsAbsolute(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && path[0] == '\\');
}

// Names compare as the file system compares them: without regard to letter case.
bool SameName(const std::string& a, const std::string& b) {
  // The ordinal comparison does not depend on the user's locale. A comparison that fails counts as
  // different names.
  const std::wstring wa = WideText(a);
  const std::wstring wb = WideText(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

// Says what Resolve does with a link in the last place. The calls that remove or rename an entry,
// and PathExists, let it be a link; the others refuse it. A link further up is refused in both
// cases.
enum class Last { MustNotBeLink, MayBeLink };

// Letter case needs no resolving here: the file system ignores it. Every component below root is
// checked for a link (a symbolic link or a junction) before the call reaches the disk; other
// reparse points (cloud placeholders, deduplicated files) are the files and folders they stand for.
class Win32BeneathView final : public FileSystem {
 public:
  // given_ keeps the root as the caller wrote it, for refusals; root_ is the form that paths are
  // compared with.
  Win32BeneathView(FileSystem* outer, std::string root) : outer_(outer), given_(std::move(root)) {
    root_ = Normalized(given_);
  }

  std::unique_ptr<File> OpenFile(const std::string& path, const FileOpenMode& mode) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    if (!full) return nullptr;
    // The mode is copied so that followLinks can be turned off whatever the caller asked for.
    FileOpenMode noLinks = mode;
    noLinks.followLinks = false;
    return outer_->OpenFile(*full, noLinks);
  }

  bool PathExists(const std::string& path) override {
    auto full = Resolve(path, Last::MayBeLink);
    return full && outer_->PathExists(*full);
  }
  bool IsDirectory(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full && outer_->IsDirectory(*full);
  }
  std::optional<int64_t> FileSize(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    // nullopt stands for a refusal as well as for a failure in outer_; RefusalOf can tell the two
    // apart.
    return full ? outer_->FileSize(*full) : std::nullopt;
  }
  std::optional<FileStamp> StampOf(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full ? outer_->StampOf(*full) : std::nullopt;
  }
  bool MakeDirectories(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full && outer_->MakeDirectories(*full);
  }
  bool RemoveEmptyDirectory(const std::string& path) override {
    auto full = Resolve(path, Last::MayBeLink);
    return full && outer_->RemoveEmptyDirectory(*full);
  }
  bool RemoveTree(const std::string& path) override {
    auto full = Resolve(path, Last::MayBeLink);
    return full && outer_->RemoveTree(*full);
  }
  bool RemoveFile(const std::string& path) override {
    auto full = Resolve(path, Last::MayBeLink);
    return full && outer_->RemoveFile(*full);
  }
  bool RenameReplacing(const std::string& from, const std::string& to) override {
    auto source = Resolve(from, Last::MayBeLink);
    auto target = Resolve(to, Last::MayBeLink);
    // The root itself may not be the source, since renaming it would take the folder away from
    // under the view.
    if (!source || !target || SameName(*source, root_)) return false;
    return outer_->RenameReplacing(*source, *target);
  }
  bool RenameReplacingUnsynced(const std::string& from, const std::string& to) override {
    auto source = Resolve(from, Last::MayBeLink);
    auto target = Resolve(to, Last::MayBeLink);
    if (!source || !target || SameName(*source, root_)) return false;
    return outer_->RenameReplacingUnsynced(*source, *target);
  }
  bool SyncFileSystem(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full && outer_->SyncFileSystem(*full);
  }
  bool SyncDirectory(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full && outer_->SyncDirectory(*full);
  }
  bool ListDirectory(const std::string& path, const std::string& pattern,
                     std::vector<DirectoryEntry>* entries) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full && outer_->ListDirectory(*full, pattern, entries);
  }
  std::optional<uint64_t> FreeSpace(const std::string& path) override {
    auto full = Resolve(path, Last::MustNotBeLink);
    return full ? outer_->FreeSpace(*full) : std::nullopt;
  }
  std::string TemporaryFolder() override { return outer_->TemporaryFolder(); }
  std::string ProgramPath() override { return outer_->ProgramPath(); }

  std::string CreateUniqueFile(const std::string& folder, const std::string& prefix) override {
    auto full = Resolve(folder, Last::MustNotBeLink);
    if (!full) return std::string();
    const std::string made = outer_->CreateUniqueFile(*full, prefix);
    if (made.empty()) return made;
    // The new file is named in the caller's terms, not by its full path: for the folder "tmp" and
    // a file made as "C:\base\tmp\a1", the result is "tmp\a1". An empty folder gives the bare
    // name.
    std::string joined = folder;
    if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
    return joined + made.substr(made.find_last_of('\\') + 1);
  }

  std::unique_ptr<FileSystem> Beneath(const std::string& root) override {
    auto full = Resolve(root, Last::MustNotBeLink);
    if (!full) return nullptr;
    // The new view sits on outer_ directly, so it does not depend on this view staying alive. The
    // components down to its root are checked here, once, and not again by its own calls.
    return MakeWin32BeneathView(outer_, *full);
  }

  std::optional<PathRefusal> RefusalOf(const std::string& path) override {
    PathRefusal refusal;
    // This is the stricter check, so a path that ends in a link is reported even though
    // RemoveFile, for one, would accept it.
    if (Resolve(path, Last::MustNotBeLink, &refusal)) return std::nullopt;
    return refusal;
  }

 private:
  // The full path of path below root, or nothing (and *refusal says why) when it lies outside
  // or passes a reparse point. A component that does not exist ends the check: nothing below it
  // exists either.
  std::optional<std::string> Resolve(const std::string& path, Last last, PathRefusal* refusal = nullptr) const {
    // Filled in beforehand for a path that lies outside; only the link case below changes the
    // reason and the path.
    PathRefusal why;
    why.root = given_;
    why.path = path;
    std::string relative;
    const std::string normal = Normalized(path);
    if (IsAbsolute(normal)) {
      // The separator after the prefix matters: with the root "C:\base", "c:\BASE\x" gives "x",
      // but "C:\base2\x" has a "2" in that place and is refused. The root itself gives an empty
      // relative path.
      const bool below = normal.size() > root_.size() && normal[root_.size()] == '\\';
      if (!SameName(normal.substr(0, root_.size()), root_) || (normal.size() != root_.size() && !below)) {
        if (refusal != nullptr) *refusal = why;
        return std::nullopt;
      }
      relative = below ? normal.substr(root_.size() + 1) : std::string();
    } else {
      relative = normal == "." ? std::string() : normal;
    }
    // The root is taken as it is; only the components appended to it are checked for links.
    std::string full = root_;
    bool exists = true;
    size_t start = 0;
    while (start < relative.size()) {
      size_t end = relative.find('\\', start);
      if (end == std::string::npos) end = relative.size();
      const std::string name = relative.substr(start, end - start);
      start = end + 1;
      if (name.empty() || name == ".") continue;
      // Refused even where the path would stay inside, as in "a\..\b".
      if (name == "..") {
        if (refusal != nullptr) *refusal = why;
        return std::nullopt;
      }
      full += (full.back() == '\\' ? "" : "\\") + name;
      // Below a missing component the disk is no longer asked, but the loop runs on so that the
      // path is completed and a later ".." is still refused.
      if (!exists) continue;
      const std::wstring wide = WidePath(full);
      const DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        exists = false;
        continue;
      }
      // start is already past this name: in "a\b" it is 2 after "a" and 4 after "b", against a
      // length of 3. In "link\." the link is not last, so it is refused even under MayBeLink.
      const bool isLast = start >= relative.size();
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !(isLast && last == Last::MayBeLink) && IsLinkAt(wide)) {
        why.reason = PathRefusal::Reason::Link;
        // The refusal names the link that was met, not the whole path that was asked for.
        why.path = full;
        if (refusal != nullptr) *refusal = why;
        return std::nullopt;
      }
    }
    return full;
  }

  // Not owned.
  FileSystem* outer_;
  std::string given_;
  std::string root_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeWin32BeneathView(FileSystem* outer, const std::string& root) {
  return std::make_unique<Win32BeneathView>(outer, root);
}

}  // namespace twk
