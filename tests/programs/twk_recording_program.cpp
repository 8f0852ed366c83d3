// Stands for a program that the updater starts. It writes its working folder and then each
// argument as "[argument]", one a line, to a file named after itself with ".seen" added, and exits
// with the number in the file named after itself with ".code" added (0 without one).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
  const std::string self = twk::DefaultPlatform().files->ProgramPath();
  std::ofstream seen(self + ".seen", std::ios::binary | std::ios::trunc);
  seen << std::filesystem::current_path().string() << "\n";
  for (int i = 1; i < argc; ++i) seen << "[" << argv[i] << "]\n";
  seen.close();
  std::ifstream code(self + ".code");
  int exitCode = 0;
  code >> exitCode;
  return exitCode;
}
