// Ends the user's session for the updater as Windows does at a logoff: finds the hidden window
// through which the updater hears of it (waiting up to 30 s for one to appear), asks it whether the
// session may end (WM_QUERYENDSESSION) and then tells it that it does (WM_ENDSESSION). Prints the
// answer to the question and "ended" once the updater has answered the end.
//
//   twk_session_end
#include <windows.h>

#include <cstdio>

int main() {
  HWND window = nullptr;
  for (int i = 0; i < 3000 && window == nullptr; ++i) {
    window = ::FindWindowW(L"TARNWICK.SESSION", nullptr);
    if (window == nullptr) ::Sleep(10);
  }
  if (window == nullptr) {
    std::fprintf(stderr, "no updater is running\n");
    return 1;
  }
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer)) return 1;
  std::printf("may end: %s\n", answer != 0 ? "yes" : "no");
  DWORD_PTR ignored = 0;
  if (!::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &ignored)) return 1;
  std::printf("ended\n");
  return 0;
}
