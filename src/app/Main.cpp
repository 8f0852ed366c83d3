// twk-updater: brings the installed game up to the latest version and starts it.
#include <string>
#include <vector>

#include "app/Startup.h"
#include "platform/HttpTransport.h"
#include "platform/Platform.h"
#include "platform/ProgramArguments.h"
#include "system/CommandLine.h"

int main(int argc, char** argv) {
  // The program reads its command line as one text, split by its own rules; the arguments are
  // joined so that the split gives them back.
  const std::vector<std::string> arguments = twk::ProgramArguments(argc, argv);
  // The composition root: the default platform of this build, with the system's HTTP transport.
  twk::UseSystemHttpTransport();
  return twk::RunEntry(twk::DefaultPlatform(), twk::JoinCommandLine(arguments));
}
