/*
 * Gives tests a folder of their own on the real disk, byte-exact helpers to fill and read it, and
 * the default platform's services. A TempDir claims a new folder in its constructor, keeps the
 * path and deletes the tree in its destructor. The file helpers throw when a file cannot be
 * opened, so a missing file is not mistaken for an empty one.
 */
#include "fakes/TempDir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "platform/HttpTransport.h"

namespace twk::test {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
  // A fresh name, closed to other users, made by whoever creates it first.
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "twk-test-";
    // Eight characters out of 36 give about 2.8 * 10^12 names, so a clash is rare.
    for (int i = 0; i < 8; ++i) name += kDigits[random() % 36];
    std::filesystem::path candidate = std::filesystem::path(parent) / name;
    std::error_code error;
    // False without an error means the folder already exists, and the next attempt draws another
    // name. A real error, such as a missing parent, would recur, so it ends the loop.
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      path_ = candidate.string();
      return;
    }
    if (error) break;
  }
  throw std::runtime_error("cannot make a temporary folder in " + parent);
}

FileSystem& DiskFiles() { return *DefaultPlatform().files; }

Clock& SystemClock() { return *DefaultPlatform().clock; }

const Resources* ProgramResources() { return DefaultPlatform().resources; }

HttpTransport* SystemHttp() {
  UseSystemHttpTransport();
  return DefaultPlatform().http;
}

// Uses the error_code overload because an exception leaving a destructor would end the process.
TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(FsPath(path_), error);
  // Windows refuses to delete read-only files; the program's own removal clears them first.
  if (error) DefaultPlatform().files->RemoveTree(path_);
}

#ifdef _WIN32
// Windows programs keep their files in the folder TMP names itself: it is the user's own.
std::string PrivateTemporaryFolder(const std::string& tmpdir) { return tmpdir; }
#else
// Only composes the name and creates nothing: "/tmp" for user 1000 gives "/tmp/twk-1000".
std::string PrivateTemporaryFolder(const std::string& tmpdir) { return tmpdir + "/twk-" + std::to_string(::geteuid()); }
#endif

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first, and replaces the whole content of an existing file.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(FsPath(path).parent_path());
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace twk::test
