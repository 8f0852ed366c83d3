#pragma once

namespace twk {

// Turns the system's requests to end the process into a termination request
// (platform/Termination.h) for as long as the object lives: SIGTERM and SIGHUP on POSIX, the
// console's close, logoff and shutdown events on Windows. The previous handlers come back
// afterwards. A request that arrives while nothing listens ends the process as it would have.
// Each platform implementation defines it.
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
};

}  // namespace twk
