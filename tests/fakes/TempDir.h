#pragma once

#include <filesystem>
#include <string>

namespace twk {
class Clock;
class FileSystem;
class HttpTransport;
class Resources;
}  // namespace twk

namespace twk::test {

// The machine's own file system, clock and HTTP transport, for tests that work on real files and a
// loopback server (the default platform's, never destroyed).
FileSystem& DiskFiles();
Clock& SystemClock();
HttpTransport* SystemHttp();
// The resources built into the program (the lexicon, the images, the font).
const Resources* ProgramResources();

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Tests create their files here.
class TempDir {
 public:
  TempDir();
  // A fresh folder under parent instead (for example a memory file system, where the many
  // durable writes of a crash loop cost little).
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() joined with a relative name, in native form.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file-system path of a UTF-8 path, as the program's own paths are (a narrow path given to
// std::filesystem is read in the system's code page on Windows).
inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The folder the program keeps its own temporary files in (the log, downloads) while TMPDIR is
// tmpdir and nobody else holds its name there.
std::string PrivateTemporaryFolder(const std::string& tmpdir);

// Whole-file helpers on native paths, for setting up and checking fixtures.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace twk::test
