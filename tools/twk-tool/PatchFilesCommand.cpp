// patchinfo and journal: print a patch description or a patch journal as the updater reads it.
#include <iostream>

#include "Command.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"
#include "platform/Platform.h"
#include "platform/ShownPath.h"

namespace twk::tool {
namespace {

// Any value but the three named hives prints as none, so a description without one can still be
// shown.
const char* HiveText(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::Users: return "HKEY_USERS";
    default: return "none";
  }
}

// The title is printed for an empty list too, so the output has the same sections for each
// description and a bare title means no entries.
void PrintList(const char* title, const std::vector<std::string>& list) {
  std::cout << title << ":\n";
  for (const std::string& path : list) std::cout << "  " << ShownPath(path) << "\n";
}

// A tab separates path and archive, so a path with spaces can still be told from the archive name.
void PrintFileList(const char* title, const std::vector<PatchInfoFileEntry>& list) {
  std::cout << title << ":\n";
  for (const PatchInfoFileEntry& entry : list) std::cout << "  " << ShownPath(entry.path) << "\t" << entry.archive
                                                         << "\n";
}

// Exceptions from Load are left to main, which prints them and returns kExitFailed. All printing
// comes after Load, so a description that cannot be loaded leaves standard output empty.
int PrintPatchInfo(const Platform& platform, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool patchinfo FILE\n";
    return kExitFailed;
  }
  // Shown as written: an uninstall record holds absolute paths, and an unsafe description is
  // worth seeing too.
  PatchInfoFile info;
  // Paths loaded this way may point outside an installation. They are for printing only and must
  // not be handed on to code that opens or deletes files.
  info.Load(*platform.files, args[0], PatchInfoPaths::Unchecked);
  PrintFileList("diff files", info.DiffFiles());
  PrintFileList("new files", info.NewFiles());
  PrintList("deleted files", info.DeletedFiles());
  PrintList("deleted directories", info.DeletedDirectories());
  PrintList("new directories", info.NewDirectories());
  PrintList("deleted registry entries", info.DeletedRegistryEntries());
  PrintList("new registry entries", info.NewRegistryEntries());
  PrintList("deleted registry groups", info.DeletedRegistryGroups());
  PrintList("new registry groups", info.NewRegistryGroups());
  std::cout << "changes: " << info.CountChanges() << "\n"
            << "registry hive: " << HiveText(info.GetRegistryHive()) << "\n"
            << "registry path: " << info.GetRegistryPath() << "\n"
            << "space requirement: " << info.GetSpaceRequirement() << "\n";
  return kExitDone;
}

int PrintJournal(const Platform& platform, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool journal FILE\n";
    return kExitFailed;
  }
  // The journal is given its file system when it is built, so Load takes the path alone, unlike
  // PatchInfoFile, whose Load takes both.
  PatchProgressFile journal(*platform.files);
  journal.Load(args[0]);
  // The three paths go through ShownPath; the URI, action and version are printed just as the
  // getters return them.
  std::cout << "patch path: " << ShownPath(journal.GetPatchPath()) << "\n"
            << "patched files path: " << ShownPath(journal.GetPatchedFilesPath()) << "\n"
            << "patch uri: " << journal.GetPatchUri() << "\n"
            << "action: " << journal.GetAction() << "\n"
            << "file: " << ShownPath(journal.GetFile()) << "\n"
            << "version: " << journal.GetVersion() << "\n";
  return kExitDone;
}

// The constructor adds the command before main looks it up. Nothing else refers to this object, so
// if the file moved into a static library, the linker could leave it out and the command would
// vanish without an error.
const CommandRegistration patchInfoRegistration({"patchinfo", "FILE", "prints a patch description, list by list",
                                                 PrintPatchInfo});
const CommandRegistration journalRegistration({"journal", "FILE", "prints a patch journal (PPF.xml)", PrintJournal});

}  // namespace
}  // namespace twk::tool
