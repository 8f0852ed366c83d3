/*
 * Makes keys, signs and verifies by building minisign command lines and running each as a small
 * script in its own scratch folder. What the program prints on either stream goes to a file there,
 * which becomes the text of an exception or the caller's output. Paths are translated to host
 * names and put in single quotes, so they must not contain a single quote themselves.
 */
#include "fakes/MinisignPeer.h"

#include <filesystem>
#include <stdexcept>

#include "fakes/HostShell.h"
#include "fakes/TempDir.h"

namespace twk::test {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The machine's own name of a file in an existing folder (the file itself may not exist yet).
std::string HostFile(const std::string& path) {
  const std::filesystem::path native = FsPath(path);
  return HostPath(native.parent_path().string()) + "/" + native.filename().string();
}

// Runs a command line through the machine's shell (under Wine, the Linux host's minisign).
int Run(const std::string& command, std::string* output) {
  TempDir scratch;
  const std::string script = scratch.File("minisign.sh");
  // With /dev/null as standard input, a prompt meets end of file instead of waiting for a reply.
  WriteFileBytes(script, command + " >" + Quoted(HostFile(scratch.File("out.txt"))) + " 2>&1 </dev/null\n");
  const int status = RunHostScript(script);
  if (output != nullptr) *output = ReadFileBytes(scratch.File("out.txt"));
  return status;
}

}  // namespace

MinisignKeys MakeMinisignKeys(const std::string& folder) {
  MinisignKeys keys{folder + "/release.pub", folder + "/release.key", ""};
  std::string output;
  if (Run("minisign -G -W -f -p " + Quoted(HostFile(keys.publicKeyFile)) + " -s " + Quoted(HostFile(keys.secretKeyFile)),
          &output) != 0) {
    throw std::runtime_error("minisign -G failed (Debian package minisign): " + output);
  }
  const std::string text = ReadFileBytes(keys.publicKeyFile);
  // The key is the second line: for "c\nKEY\n" start is 2, the next newline is at 5, and substr(2,
  // 3) gives "KEY".
  const size_t start = text.find('\n') + 1;
  keys.publicKeyLine = text.substr(start, text.find('\n', start) - start);
  return keys;
}

void MinisignSign(const MinisignKeys& keys, const std::string& file, bool legacy) {
  std::string output;
  if (Run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + Quoted(HostFile(keys.secretKeyFile)) + " -m " +
              Quoted(HostFile(file)),
          &output) != 0) {
    throw std::runtime_error("minisign -S failed: " + output);
  }
}

bool MinisignVerifies(const MinisignKeys& keys, const std::string& file, std::string* output) {
  // Every nonzero status counts as a rejection, also when the shell cannot find minisign; the
  // output tells these apart.
  return Run("minisign -V -p " + Quoted(HostFile(keys.publicKeyFile)) + " -m " + Quoted(HostFile(file)), output) == 0;
}

}  // namespace twk::test
