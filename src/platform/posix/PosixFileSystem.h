#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace twk {

// The file system of a POSIX system. "\" in paths is read as "/".
std::unique_ptr<FileSystem> MakePosixFileSystem();

// "\" becomes "/".
std::string NativePath(const std::string& path);

// Shared by the file system and its views (PosixBeneathView).

// Opens name relative to the open directory dirFd (AT_FDCWD: the working folder) as
// FileSystem::OpenFile does; extraFlags are added to the open's flags. regularOnly: anything but a
// regular file fails, and the open itself never blocks (a FIFO); mode.ownRegularFile implies it.
// nullptr on failure.
std::unique_ptr<File> OpenPosixFile(int dirFd, const char* name, const FileOpenMode& mode, int extraFlags,
                                    bool regularOnly);

// A folder that only this user can use, in base: base/twk-<uid> when it is a real folder of this
// user closed to everybody else, or can be made so; when others hold that name, the first of
// base/twk-<uid>.1 to .9 that is, so that the processes of one user still agree; else a fresh one
// under a name nobody could take before. Created with mode 0700. Empty when none can be had.
std::string PrivateFolderIn(const std::string& base);
// Removes everything in the open directory dirFd without following links; true when it is empty
// afterwards.
bool RemoveDirectoryContents(int dirFd);
// Lists the open directory dirFd as FileSystem::ListDirectory does.
bool ListOpenDirectory(int dirFd, const std::string& pattern, std::vector<DirectoryEntry>* entries);
// Makes everything written to the file system that holds the open descriptor fd durable (syncfs on
// Linux; elsewhere a sync of every file system).
bool SyncFileSystemOf(int fd);
// The stamp of an entry from its status (struct stat).
FileStamp StampFromStatus(const struct stat& status);

}  // namespace twk
