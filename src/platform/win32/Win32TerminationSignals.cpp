// The console's close, logoff and shutdown events as termination requests.
#include <windows.h>

#include "platform/Termination.h"
#include "platform/TerminationSignals.h"

namespace twk {
namespace {

// The system ends the process as soon as the handler of a close, logoff or shutdown event
// returns (and after five seconds at the latest): the handler gives the run that time to wind
// down, so that the journal is left consistent.
constexpr DWORD kWindDownMilliseconds = 4500;

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT && type != CTRL_SHUTDOWN_EVENT) return FALSE;
  if (!RequestTermination()) return FALSE;  // nobody winds the run down: the default ends it
  ::Sleep(kWindDownMilliseconds);
  return TRUE;
}

}  // namespace

TerminationSignals::TerminationSignals() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

TerminationSignals::~TerminationSignals() { ::SetConsoleCtrlHandler(OnControl, FALSE); }

}  // namespace twk
