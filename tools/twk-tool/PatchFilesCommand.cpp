// patchinfo and journal: print a patch description or a patch journal as the updater reads it.
#include <iostream>

#include "Command.h"
#include "patch/PatchInfoFile.h"
#include "patch/PatchProgressFile.h"

namespace twk::tool {
namespace {

const char* HiveText(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::Users: return "HKEY_USERS";
    default: return "none";
  }
}

void PrintList(const char* title, PatchInfoFile& info, bool (PatchInfoFile::*next)(std::string*)) {
  std::cout << title << ":\n";
  std::string path;
  while ((info.*next)(&path)) std::cout << "  " << path << "\n";
}

void PrintFileList(const char* title, PatchInfoFile& info, bool (PatchInfoFile::*next)(std::string*, std::string*)) {
  std::cout << title << ":\n";
  std::string path, archive;
  while ((info.*next)(&path, &archive)) std::cout << "  " << path << "\t" << archive << "\n";
}

int PrintPatchInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool patchinfo FILE\n";
    return 2;
  }
  PatchInfoFile info;
  info.Load(args[0]);
  info.Rewind();
  PrintFileList("diff files", info, &PatchInfoFile::NextDiffFile);
  PrintFileList("new files", info, &PatchInfoFile::NextNewFile);
  PrintList("deleted files", info, &PatchInfoFile::NextDeletedFile);
  PrintList("deleted directories", info, &PatchInfoFile::NextDeletedDirectory);
  PrintList("new directories", info, &PatchInfoFile::NextNewDirectory);
  PrintList("deleted registry entries", info, &PatchInfoFile::NextDeletedRegistryEntry);
  PrintList("new registry entries", info, &PatchInfoFile::NextNewRegistryEntry);
  PrintList("deleted registry groups", info, &PatchInfoFile::NextDeletedRegistryGroup);
  PrintList("new registry groups", info, &PatchInfoFile::NextNewRegistryGroup);
  std::cout << "changes: " << info.CountChanges() << "\n"
            << "registry hive: " << HiveText(info.GetRegistryHive()) << "\n"
            << "registry path: " << info.GetRegistryPath() << "\n"
            << "space requirement: " << info.GetSpaceRequirement() << "\n";
  return 0;
}

int PrintJournal(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: twk-tool journal FILE\n";
    return 2;
  }
  PatchProgressFile journal;
  journal.Load(args[0]);
  std::cout << "patch path: " << journal.GetPatchPath() << "\n"
            << "patched files path: " << journal.GetPatchedFilesPath() << "\n"
            << "patch uri: " << journal.GetPatchUri() << "\n"
            << "action: " << journal.GetAction() << "\n"
            << "file: " << journal.GetFile() << "\n"
            << "version: " << journal.GetVersion() << "\n";
  return 0;
}

const CommandRegistration patchInfoRegistration({"patchinfo", "FILE", "prints a patch description, list by list",
                                                 PrintPatchInfo});
const CommandRegistration journalRegistration({"journal", "FILE", "prints a patch journal (PPF.xml)", PrintJournal});

}  // namespace
}  // namespace twk::tool
