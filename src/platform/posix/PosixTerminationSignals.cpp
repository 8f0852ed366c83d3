#include "platform/TerminationSignals.h"

#include <signal.h>

#include "platform/Termination.h"

namespace twk {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};
struct sigaction g_previous[2];

void OnTerminate(int signal) {
  if (RequestTermination()) return;
  // Nobody winds the run down: end as the signal's default action does.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signal, &standard, nullptr);
  raise(signal);
}

}  // namespace

TerminationSignals::TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and waits carry on; the loops poll the request.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
  for (size_t i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

}  // namespace twk
