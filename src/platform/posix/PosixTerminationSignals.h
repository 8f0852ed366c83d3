#pragma once

namespace twk {

// Turns SIGTERM and SIGHUP into a termination request (platform/Termination.h) for as long as the
// object lives; the previous handlers come back afterwards. A signal that arrives while nothing
// listens for the request ends the process as the signal would have.
class TerminationSignals {
 public:
  TerminationSignals();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;
};

}  // namespace twk
