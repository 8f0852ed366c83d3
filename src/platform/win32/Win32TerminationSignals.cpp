// The end of the user's session and the console's close, logoff and shutdown events as
// termination requests.
#include <windows.h>

#include <memory>
#include <thread>

#include "platform/Termination.h"
#include "platform/TerminationSignals.h"
#include "platform/win32/Win32TerminationSignals.h"

namespace twk {
namespace {

// The system ends the process as soon as the handler of a close, logoff or shutdown event (or
// every window's answer to the end of the session) returns, and after five seconds at the latest:
// the handlers give the run that time to wind down, so that the journal is left consistent.
constexpr DWORD kWindDownMilliseconds = 4500;

// Set when the run has wound down (the signals' owner is being destroyed): a handler that waits
// for the wind-down returns at once then.
HANDLE g_woundDown = nullptr;

bool WindDown() {
  if (!RequestTermination()) return false;  // nobody winds the run down: the default ends it
  ::WaitForSingleObject(g_woundDown, kWindDownMilliseconds);
  return true;
}

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT && type != CTRL_SHUTDOWN_EVENT) return FALSE;
  return WindDown() ? TRUE : FALSE;
}

// A program of the graphical subsystem has no console handler to call at the end of a session:
// the system asks its top-level windows instead. This hidden one answers for the whole run,
// whichever interface shows it, on a thread of its own so that it answers while the run's
// threads are busy.
LRESULT CALLBACK SessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      // The session may end: the journal keeps an interrupted patch resumable.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) WindDown();
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

struct SessionWatch {
  std::thread thread;
  DWORD threadId = 0;
};
std::unique_ptr<SessionWatch> g_watch;

void WatchSession(HANDLE ready, DWORD* threadId) {
  *threadId = ::GetCurrentThreadId();
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &SessionWindowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kSessionWindowClass;
  ::RegisterClassExW(&windowClass);
  // A top-level window (a message-only window hears nothing of the session), never shown.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  module, nullptr);
  ::SetEvent(ready);
  if (window == nullptr) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  ::DestroyWindow(window);
}

}  // namespace

TerminationSignals::TerminationSignals() {
  if (g_woundDown == nullptr) {
    g_woundDown = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  } else {
    ::ResetEvent(g_woundDown);
  }
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr) return;
  g_watch = std::make_unique<SessionWatch>();
  g_watch->thread = std::thread(&WatchSession, ready, &g_watch->threadId);
  ::WaitForSingleObject(ready, INFINITE);
  ::CloseHandle(ready);
}

TerminationSignals::~TerminationSignals() {
  // A handler still waiting for the wind-down lets the system end the process now.
  if (g_woundDown != nullptr) ::SetEvent(g_woundDown);
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  if (g_watch != nullptr) {
    ::PostThreadMessageW(g_watch->threadId, WM_QUIT, 0, 0);
    g_watch->thread.join();
    g_watch.reset();
  }
  // Left open: a console handler of the system's thread may still be about to wait on it.
}

}  // namespace twk
