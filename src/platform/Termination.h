#pragma once

namespace twk {

// The process was asked to end from outside (a logout or a shutdown: SIGTERM, SIGHUP). The run
// then ends as after a confirmed quit: the loops that serve the user (the GUI thread, a box
// shown on its own) notice the request, close what they show and cancel the work, and the
// journal makes an interrupted patch finishable by the next run.
//
// A request that arrives while no loop listens takes the signal's default action, so that a
// process with nothing to wind down ends at once.

// True once termination was asked for; never cleared.
bool TerminationRequested();

// Records the request. Safe to call from a signal handler. Returns whether a loop listens; when
// none does, the caller ends the process itself.
bool RequestTermination();

// Marks the calling loop as one that acts on TerminationRequested() (checked at least every few
// hundred milliseconds) for as long as the object lives.
class TerminationListener {
 public:
  TerminationListener();
  ~TerminationListener();
  TerminationListener(const TerminationListener&) = delete;
  TerminationListener& operator=(const TerminationListener&) = delete;
};

// For tests only: forgets an earlier request.
void ResetTerminationForTesting();

}  // namespace twk
