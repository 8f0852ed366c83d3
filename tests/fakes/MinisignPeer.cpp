#include "fakes/MinisignPeer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "fakes/TempDir.h"

namespace twk::test {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

int Run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string text;
  char buffer[512];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return status;
}

}  // namespace

MinisignKeys MakeMinisignKeys(const std::string& folder) {
  MinisignKeys keys{folder + "/release.pub", folder + "/release.key", ""};
  std::string output;
  if (Run("minisign -G -W -f -p " + Quoted(keys.publicKeyFile) + " -s " + Quoted(keys.secretKeyFile), &output) != 0) {
    throw std::runtime_error("minisign -G failed (Debian package minisign): " + output);
  }
  const std::string text = ReadFileBytes(keys.publicKeyFile);
  const size_t start = text.find('\n') + 1;
  keys.publicKeyLine = text.substr(start, text.find('\n', start) - start);
  return keys;
}

void MinisignSign(const MinisignKeys& keys, const std::string& file, bool legacy) {
  std::string output;
  if (Run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + Quoted(keys.secretKeyFile) + " -m " + Quoted(file),
          &output) != 0) {
    throw std::runtime_error("minisign -S failed: " + output);
  }
}

bool MinisignVerifies(const MinisignKeys& keys, const std::string& file, std::string* output) {
  return Run("minisign -V -p " + Quoted(keys.publicKeyFile) + " -m " + Quoted(file), output) == 0;
}

}  // namespace twk::test
