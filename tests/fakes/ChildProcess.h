#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace twk::test {

// Running programs as child processes, never through a shell: each argument reaches the program
// as it is given, on every platform.

struct RunOptions {
  std::vector<std::string> environment;  // extra "NAME=value" entries
  std::string input;                     // written to standard input, which is then closed
  // When not empty: the interrupt (SIGINT, or Ctrl+Break on Windows) is sent once standard error
  // contains this text.
  std::string interruptWhenErrorHas;
  // POSIX: send SIGTERM instead of the interrupt, as a logout or a service manager does, and only
  // this long after the text appeared.
  bool terminate = false;
  int interruptDelayMilliseconds = 0;
  // POSIX: standard input stays open, without a further byte, until the program ends (a person
  // who does not answer).
  bool keepInputOpen = false;
  // When set: asked about every 50 ms while the program runs; once it says yes the program is
  // killed at once (SIGKILL to its process group, TerminateProcess on Windows), as a crash would end it.
  std::function<bool()> killWhen;
  int timeoutSeconds = 60;
};

struct RunResult {
  int exitCode = -1;  // 128 + the signal when a signal ended the program; -2 on a time-out
  std::string output;
  std::string error;
  // POSIX: milliseconds from the interrupt (or SIGTERM) to the end of the program; -1 when none was sent.
  int64_t millisecondsAfterSignal = -1;
};

RunResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options = {});


// Runs a peer program (xz, lzmp, xdelta3) found on PATH (on Windows the peers' Windows builds,
// which scripts/build-windows.sh makes). Exit code 127 when the peer is missing.
RunResult RunPeer(const std::string& name, const std::vector<std::string>& arguments);

// Text as a program writes it, with the line ends of this platform's console programs ("\r\n"
// on Windows) read as "\n".
std::string WithUnixLineEnds(std::string text);

}  // namespace twk::test
